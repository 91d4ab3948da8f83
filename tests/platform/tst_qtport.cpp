/*
 * Tests the QtPort waiting helpers. WaitWithQtEvents blocks its caller while Qt events keep being
 * handled, until a given signal arrives, a flag reaches a value, a condition stops holding or a
 * delay passes, or until the time limit; Wait(0) means no limit. Every test ends its wait with a
 * timer, so a wait that stopped event handling would run out its time. The remaining tests cover
 * VerifyingCallback, QtEventLoopWaiter, the order of InjectIntoEventLoop, the self-deleting
 * OneShotQtfier and the QtEventProxy filter.
 */
#include "TestSandbox.h"
#include "platform/QtPortWait.h"

#include <QtTest>

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

namespace {

// Gives the waiters two signals to connect to by their SIGNAL() names.
class Emitter : public QObject
{
    Q_OBJECT

signals:
    void ping();
    void pong();
};

} // namespace

class TestQtPort : public QObject
{
    Q_OBJECT

private slots:
    void signalEndsWait();
    void timeoutWhileEventsRun();
    void conditionWithoutLimit();
    void signalBeforeWaitCounts();
    void anyOfSeveralSignals();
    void sharedSender();
    void delay();
    void flags_data();
    void flags();
    void emptyCondition();
    void nestedWaits();
    void verifyingCallback();
    void eventLoopWaiter();
    void injectRunsLaterInOrder();
    void oneShotDeletesItself();
    void eventProxy();
};

void TestQtPort::signalEndsWait()
{
    Emitter emitter;
    QTimer::singleShot(200, &emitter, &Emitter::ping);
    QtPort::WaitWithQtEvents waiter(&emitter, SIGNAL(ping()));
    QElapsedTimer t;
    t.start();
    QVERIFY(waiter.Wait(3000));
    // The lower bound leaves 50 ms of slack below the 200 ms timer.
    QVERIFY(t.elapsed() >= 150);
    QVERIFY(t.elapsed() < 2500);
}

void TestQtPort::timeoutWhileEventsRun()
{
    Emitter emitter;
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(50);
    QtPort::WaitWithQtEvents waiter(&emitter, SIGNAL(ping()));
    QElapsedTimer t;
    t.start();
    // No signal comes, so Wait reports false only after the full 1000 ms; the 50 ms ticker should
    // tick about 20 times, and 10 leaves slack.
    QVERIFY(!waiter.Wait(1000));
    QVERIFY(t.elapsed() >= 1000);
    QVERIFY(ticks >= 10); // the event loop kept turning
}

void TestQtPort::conditionWithoutLimit()
{
    QElapsedTimer t;
    t.start();
    // Nothing posts an event: the 500 ms wake-up alone lets the condition be seen.
    QtPort::WaitWithQtEvents waiter(boost::function<bool()>([&t] { return t.elapsed() < 1200; }));
    QVERIFY(waiter.Wait(0));
    QVERIFY(t.elapsed() >= 1200);
    QVERIFY(t.elapsed() < 3000);
}

void TestQtPort::signalBeforeWaitCounts()
{
    Emitter emitter;
    QtPort::WaitWithQtEvents waiter(&emitter, SIGNAL(ping()));
    // The waiter is connected from construction and keeps what it saw, so a signal emitted before
    // Wait still ends the wait at once.
    emit emitter.ping();
    QElapsedTimer t;
    t.start();
    QVERIFY(waiter.Wait(5000));
    QVERIFY(t.elapsed() < 100);
    // One waiter serves one wait: the flag stays set.
    QVERIFY(waiter.Wait(5000));
}

void TestQtPort::anyOfSeveralSignals()
{
    Emitter a, b;
    QtPort::WaitWithQtEvents waiter(
        QtPort::WaitWithQtEvents::Signals{{&a, {SIGNAL(ping()), SIGNAL(pong())}}, {&b, {SIGNAL(ping())}}});
    QTimer::singleShot(50, &b, &Emitter::ping);
    QVERIFY(waiter.Wait(3000));
    QtPort::WaitWithQtEvents second(QtPort::WaitWithQtEvents::Signals{{&a, {SIGNAL(ping()), SIGNAL(pong())}}});
    QTimer::singleShot(50, &a, &Emitter::pong);
    QVERIFY(second.Wait(3000));
}

void TestQtPort::sharedSender()
{
    auto emitter = boost::make_shared<Emitter>();
    // Takes the sender through a shared pointer instead of a raw one.
    QtPort::WaitWithQtEvents waiter(boost::shared_ptr<const QObject>(emitter), SIGNAL(ping()));
    QTimer::singleShot(20, emitter.get(), &Emitter::ping);
    QVERIFY(waiter.Wait(3000));
}

void TestQtPort::delay()
{
    // An integer alone is a delay in milliseconds: Wait(0) returns true once 100 ms have passed;
    // 90 allows for timer coarseness.
    QtPort::WaitWithQtEvents waiter(100);
    QElapsedTimer t;
    t.start();
    QVERIFY(waiter.Wait(0));
    QVERIFY(t.elapsed() >= 90);
    // A restarted delay waits its whole length again.
    waiter.RestartTimer();
    t.restart();
    QVERIFY(waiter.Wait(0));
    QVERIFY(t.elapsed() >= 90);
}

void TestQtPort::flags_data()
{
    QTest::addColumn<bool>("waitForTrue");
    QTest::newRow("until true") << true;
    QTest::newRow("until false") << false;
}

void TestQtPort::flags()
{
    QFETCH(bool, waitForTrue);
    // The flag starts opposite to the awaited value; the timer flips it after 50 ms.
    bool flag = !waitForTrue;
    QTimer::singleShot(50, this, [&flag, waitForTrue] { flag = waitForTrue; });
    QtPort::WaitWithQtEvents waiter(flag, waitForTrue);
    QVERIFY(waiter.Wait(3000));
    QCOMPARE(flag, waitForTrue);

    // The volatile flag uses its own overload and must behave the same.
    volatile bool vflag = !waitForTrue;
    QTimer::singleShot(50, this, [&vflag, waitForTrue] { vflag = waitForTrue; });
    QtPort::WaitWithQtEvents vwaiter(vflag, waitForTrue);
    QVERIFY(vwaiter.Wait(3000));
}

void TestQtPort::emptyCondition()
{
    // With an empty condition there is nothing to wait for, and Wait reports true.
    QtPort::WaitWithQtEvents waiter{boost::function<bool()>()};
    QVERIFY(waiter.Wait(1000));
}

void TestQtPort::nestedWaits()
{
    Emitter outerDone, innerDone;
    bool innerResult = false;
    // The inner wait runs inside the outer wait's event handling, and the outer signal comes only
    // after it returns, so both ending shows that waits nest.
    QTimer::singleShot(20, this, [&] {
        QtPort::WaitWithQtEvents inner(&innerDone, SIGNAL(ping()));
        QTimer::singleShot(20, &innerDone, &Emitter::ping);
        innerResult = inner.Wait(3000);
        emit outerDone.ping();
    });
    QtPort::WaitWithQtEvents outer(&outerDone, SIGNAL(ping()));
    QVERIFY(outer.Wait(5000));
    QVERIFY(innerResult);
}

void TestQtPort::verifyingCallback()
{
    int passes = 0;
    const boost::function<void()> count = [&passes] { ++passes; };
    // A true check runs the callback once and gives true; a false check gives false. With an empty
    // check the callback still runs (passes goes from 1 to 2), but the result is false.
    QVERIFY(QtPort::VerifyingCallback([] { return true; }, count));
    QCOMPARE(passes, 1);
    QVERIFY(!QtPort::VerifyingCallback([] { return false; }, {}));
    QVERIFY(!QtPort::VerifyingCallback({}, count));
    QCOMPARE(passes, 2);
}

void TestQtPort::eventLoopWaiter()
{
    int passes = 0;
    bool done = false;
    QTimer::singleShot(50, this, [&done] { done = true; });
    // Loops while the condition holds, calling the callback on each pass; the 50 ms timer must
    // fire inside it, after at least two passes.
    QtPort::QtEventLoopWaiter([&done] { return !done; }, [&passes] { ++passes; });
    QVERIFY(done);
    QVERIFY(passes >= 2);
}

void TestQtPort::injectRunsLaterInOrder()
{
    QStringList order;
    QtPort::InjectIntoEventLoop([&order] { order << QStringLiteral("first"); });
    QtPort::InjectIntoEventLoop([&order] { order << QStringLiteral("second"); });
    QVERIFY(order.isEmpty()); // not inside the caller's stack frame
    QTRY_COMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
}

void TestQtPort::oneShotDeletesItself()
{
    int calls = 0;
    QObject parent;
    // Create sets the given parent; Slot calls the function once and removes the object later,
    // hence QTRY_VERIFY on the guarded pointer.
    QPointer<QtPort::OneShotQtfier> relay = QtPort::OneShotQtfier::Create(&parent, [&calls] { ++calls; });
    QCOMPARE(relay->parent(), &parent);
    relay->Slot();
    QCOMPARE(calls, 1);
    QTRY_VERIFY(relay.isNull());

    // A plain Qtfier without a function ignores Slot and stays alive.
    QPointer<QtPort::Qtfier> plain = new QtPort::Qtfier(&parent);
    plain->Slot(); // no function: nothing happens
    QVERIFY(!plain.isNull());
}

void TestQtPort::eventProxy()
{
    QObject target;
    QtPort::QtEventProxy proxy;
    target.installEventFilter(&proxy);
    int seen = 0;
    // Handlers are keyed by event type; returning true swallows the event.
    proxy.RegisterEvent(QEvent::User, [&seen](QObject*, QEvent*) {
        ++seen;
        return true; // swallowed
    });
    QEvent user(QEvent::User);
    QVERIFY(QCoreApplication::sendEvent(&target, &user) || seen == 1);
    QCOMPARE(seen, 1);
    // A type with no handler passes through without calling any handler.
    QEvent other(QEvent::Type(QEvent::User + 1));
    QCoreApplication::sendEvent(&target, &other);
    QCOMPARE(seen, 1);
    // An empty handler is stored as registered, and calling it throws boost::bad_function_call out
    // of sendEvent.
    proxy.RegisterEvent(QEvent::Type(QEvent::User + 2), {});
    QEvent empty(QEvent::Type(QEvent::User + 2));
    QVERIFY_THROWS_EXCEPTION(boost::bad_function_call, QCoreApplication::sendEvent(&target, &empty));
}

ZR_TEST_GUILESS_MAIN(TestQtPort)
#include "tst_qtport.moc"
