/*
 * Lets code written in a blocking style wait in the Qt GUI thread while events keep being
 * processed, and runs stored functions from Qt slots. Qtfier relays a signal or a queued timer
 * shot to a boost::function. WaitWithQtEvents reduces every kind of wait (a delay, a predicate, a
 * flag, or one or more signals) to a single keepWaiting predicate, which Wait retests after each
 * batch of events. For signal waits, the signals are connected to an owned Qtfier whose callback
 * sets the waiter's own volatile flag. QtEventProxy routes filtered events to handlers by type,
 * and InjectIntoEventLoop queues a function through a relay that deletes itself.
 */
#include "platform/QtPortWait.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <boost/bind/bind.hpp>

namespace QtPort {

void Qtfier::Slot()
{
    if (m_callback)
        m_callback();
}

OneShotQtfier* OneShotQtfier::Create(QObject* parent)
{
    return new OneShotQtfier(parent);
}

OneShotQtfier* OneShotQtfier::Create(QObject* parent, boost::function<void()> callback)
{
    OneShotQtfier* relay = Create(parent);
    relay->SetCallback(std::move(callback));
    return relay;
}

void OneShotQtfier::Slot()
{
    Qtfier::Slot();
    // deleteLater defers destruction to the event loop, so the object is not destroyed while its
    // own slot is still on the stack. The callback runs first.
    deleteLater();
}

void QtEventProxy::RegisterEvent(QEvent::Type type, Handler handler)
{
    m_handlers[type] = std::move(handler);
}

bool QtEventProxy::eventFilter(QObject* watched, QEvent* event)
{
    const auto it = m_handlers.find(event->type());
    // An unregistered event type returns false, so the event reaches the watched object as usual.
    if (it == m_handlers.end())
        return false;
    return it->second(watched, event); // an empty handler throws boost::bad_function_call
}

namespace {

bool delayNotOver(int ms, const QElapsedTimer* start)
{
    // The wait continues while elapsed equals ms: with ms = 100 it ends once elapsed reaches 101.
    return ms >= start->elapsed();
}

bool flagIs(const bool* flag, bool value)
{
    return *flag == value;
}

bool volatileFlagIs(const volatile bool* flag, bool value)
{
    return *flag == value;
}

void setFlag(volatile bool* flag)
{
    *flag = true;
}

} // namespace

WaitWithQtEvents::WaitWithQtEvents(int ms) : m_flag(&m_ownFlag), m_volatileFlag(&m_ownVolatileFlag)
{
    m_start.start();
    m_keepWaiting = boost::bind(&delayNotOver, ms, &m_start);
}

WaitWithQtEvents::WaitWithQtEvents(boost::function<bool()> keepWaiting)
    : m_flag(&m_ownFlag), m_volatileFlag(&m_ownVolatileFlag)
{
    // An empty function ends the wait at once rather than throwing.
    m_keepWaiting = keepWaiting ? std::move(keepWaiting) : boost::function<bool()>([] { return false; });
}

WaitWithQtEvents::WaitWithQtEvents(bool& flag, bool waitForTrue) : m_flag(&flag), m_volatileFlag(&m_ownVolatileFlag)
{
    // Keeps waiting while the flag still has the value that is not awaited.
    m_keepWaiting = boost::bind(&flagIs, m_flag, !waitForTrue);
}

WaitWithQtEvents::WaitWithQtEvents(volatile bool& flag, bool waitForTrue) : m_flag(&m_ownFlag), m_volatileFlag(&flag)
{
    m_keepWaiting = boost::bind(&volatileFlagIs, m_volatileFlag, !waitForTrue);
}

WaitWithQtEvents::WaitWithQtEvents(const QObject* sender, const char* signal)
    : m_flag(&m_ownFlag), m_volatileFlag(&m_ownVolatileFlag)
{
    InitWithSignal(Signals{{sender, {signal}}});
}

WaitWithQtEvents::WaitWithQtEvents(boost::shared_ptr<const QObject> sender, const char* signal)
    : m_flag(&m_ownFlag), m_volatileFlag(&m_ownVolatileFlag), m_heldSender(sender)
{
    InitWithSignal(Signals{{sender.get(), {signal}}});
}

WaitWithQtEvents::WaitWithQtEvents(const Signals& signalMap) : m_flag(&m_ownFlag), m_volatileFlag(&m_ownVolatileFlag)
{
    InitWithSignal(signalMap);
}

WaitWithQtEvents::~WaitWithQtEvents() = default;

void WaitWithQtEvents::InitWithSignal(const Signals& signalMap)
{
    // The wait lasts until the relay's callback sets m_ownVolatileFlag, which happens on the first
    // emission of any connected signal.
    m_keepWaiting = boost::bind(&volatileFlagIs, &m_ownVolatileFlag, false);
    m_relay.reset(new Qtfier);
    m_relay->SetCallback(boost::bind(&setFlag, &m_ownVolatileFlag));
    for (const auto& [sender, names] : signalMap) {
        for (const char* name : names)
            QObject::connect(sender, name, m_relay.get(), SLOT(Slot()));
    }
}

void WaitWithQtEvents::RestartTimer()
{
    m_start.restart();
}

bool WaitWithQtEvents::Wait(int timeoutMs)
{
    // This timer's events reach timerEvent, which interrupts the dispatcher. processEvents below
    // then returns, and the condition and timeout are retested even when no other event arrives.
    const int timer = startTimer(kWakeUpMs);
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    bool result = false;
    for (;;) {
        if (!m_keepWaiting) {
            killTimer(timer);
            throw boost::bad_function_call();
        }
        if (!m_keepWaiting()) {
            result = true;
            break;
        }
        if (timeoutMs > 0 && elapsed.elapsed() >= timeoutMs) {
            result = false;
            break;
        }
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    killTimer(timer);
    return result;
}

void WaitWithQtEvents::timerEvent(QTimerEvent* /*event*/)
{
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread()))
        dispatcher->interrupt();
}

bool VerifyingCallback(boost::function<bool()> keepWaiting, boost::function<void()> eachPass)
{
    if (eachPass)
        eachPass();
    return keepWaiting ? keepWaiting() : false;
}

void QtEventLoopWaiter(boost::function<bool()> keepWaiting, boost::function<void()> eachPass)
{
    WaitWithQtEvents waiter(boost::function<bool()>(boost::bind(&VerifyingCallback, keepWaiting, eachPass)));
    waiter.Wait(0);
}

void InjectHelper(QObject* object, boost::function<void()> function)
{
    if (object)
        object->deleteLater();
    if (function)
        function();
}

void InjectIntoEventLoop(boost::function<void()> function)
{
    auto* relay = new Qtfier;
    // The relay is bound into its own callback so that InjectHelper can schedule its deletion. The
    // zero-delay single shot runs the slot on the next pass of this thread's event loop.
    relay->SetCallback(boost::bind(&InjectHelper, relay, function));
    QTimer::singleShot(0, relay, SLOT(Slot()));
}

} // namespace QtPort
