#pragma once
// Lets code written in a blocking, callback style run inside the Qt GUI thread: waiting for
// a condition or a signal while the event loop keeps turning, and running a stored function
// from a slot or on the next pass of the event loop.

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <map>
#include <vector>

namespace QtPort {

// Calls a stored function from its slot.
class Qtfier : public QObject
{
    Q_OBJECT

public:
    explicit Qtfier(QObject* parent = nullptr) : QObject(parent) {}
    void SetCallback(boost::function<void()> callback) { m_callback = std::move(callback); }

public slots:
    virtual void Slot();

protected:
    boost::function<void()> m_callback;
};

// A Qtfier that deletes itself after its one call.
class OneShotQtfier : public Qtfier
{
    Q_OBJECT

public:
    static OneShotQtfier* Create(QObject* parent);
    static OneShotQtfier* Create(QObject* parent, boost::function<void()> callback);

public slots:
    void Slot() override;

private:
    using Qtfier::Qtfier;
};

// Dispatches events to functions by type; install it as an event filter.
class QtEventProxy : public QObject
{
    Q_OBJECT

public:
    using Handler = boost::function<bool(QObject*, QEvent*)>;
    using QObject::QObject;
    void RegisterEvent(QEvent::Type type, Handler handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::map<QEvent::Type, Handler> m_handlers;
};

// One wait while the event loop turns. Build it on the stack for one Wait().
class WaitWithQtEvents : public QObject
{
    Q_OBJECT

public:
    using Signals = std::map<const QObject*, std::vector<const char*>>;

    // Waits until ms milliseconds have passed since construction.
    explicit WaitWithQtEvents(int ms);
    // Waits while keepWaiting returns true; an empty function ends the wait at once.
    explicit WaitWithQtEvents(boost::function<bool()> keepWaiting);
    // waitForTrue: waits while flag is false; otherwise while it is true.
    WaitWithQtEvents(bool& flag, bool waitForTrue);
    WaitWithQtEvents(volatile bool& flag, bool waitForTrue);
    // Waits until the signal (a SIGNAL() text) has been emitted since construction.
    WaitWithQtEvents(const QObject* sender, const char* signal);
    WaitWithQtEvents(boost::shared_ptr<const QObject> sender, const char* signal);
    explicit WaitWithQtEvents(const Signals& signalMap);
    ~WaitWithQtEvents() override;

    // True when the condition ended the wait, false when timeoutMs did (0 or less: no limit).
    // Events are processed throughout; the loop wakes at least every 500 ms. An empty
    // condition throws boost::bad_function_call.
    bool Wait(int timeoutMs);
    void RestartTimer();
    void InitWithSignal(const Signals& signalMap);

    // The wake-up period; tests shorten it.
    static constexpr int kWakeUpMs = 500;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    bool* m_flag;
    volatile bool* m_volatileFlag;
    bool m_ownFlag = false;
    volatile bool m_ownVolatileFlag = false;
    boost::function<bool()> m_keepWaiting;
    QElapsedTimer m_start;
    boost::shared_ptr<Qtfier> m_relay;
    boost::shared_ptr<const QObject> m_heldSender;
};

// Waits without a time limit while keepWaiting returns true, calling eachPass before every test.
void QtEventLoopWaiter(boost::function<bool()> keepWaiting, boost::function<void()> eachPass);
// Calls eachPass (when set), then returns keepWaiting() (false when it is empty).
bool VerifyingCallback(boost::function<bool()> keepWaiting, boost::function<void()> eachPass);
// Runs function once on the next pass of the event loop.
void InjectIntoEventLoop(boost::function<void()> function);
// Schedules object for deletion (when not null), then calls function.
void InjectHelper(QObject* object, boost::function<void()> function);

} // namespace QtPort
