/*
 * Calls the relay's slots by hand and checks which receivers its signals reach, and in what order.
 * The relay is one object shared by the tests in this program, so a connection made in one test
 * would still fire in the next if its receiver lived on. The receivers are therefore locals, and
 * Qt drops their connections when they are destroyed.
 */
#include <QDialog>
#include <QSignalSpy>
#include <QtTest>

#include "MyRelaySingleton.h"

class TestMyRelaySingleton : public QObject
{
    Q_OBJECT
private slots:
    void instanceIsOneUnparentedObject()
    {
        MyRelaySingleton* relay = MyRelaySingleton::instance();
        QVERIFY(relay != nullptr);
        QCOMPARE(MyRelaySingleton::instance(), relay);
        QCOMPARE(relay->parent(), nullptr);
    }

    void slotsReachEveryListenerInConnectionOrder()
    {
        MyRelaySingleton* relay = MyRelaySingleton::instance();
        // Declared before the two receivers, so it outlives them and the lambdas that write to it
        // by reference.
        QStringList order;
        QObject first;
        QObject second;
        connect(relay, &MyRelaySingleton::OnDpiChangeSignal, &first, [&] { order << "first-dpi"; });
        connect(relay, &MyRelaySingleton::OnDpiChangeSignal, &second, [&] { order << "second-dpi"; });
        connect(relay, &MyRelaySingleton::OnQuitSignal, &first, [&] { order << "first-quit"; });

        // The main window wires its own signals to the relay's slots; a sender object stands in.
        relay->OnDpiChangeSlot();
        relay->OnQuitSlot();
        QCOMPARE(order, QStringList({"first-dpi", "second-dpi", "first-quit"}));
    }

    void quitClosesConnectedDialogs()
    {
        QDialog dialog;
        connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnQuitSignal, &dialog, &QDialog::close);
        dialog.show();
        QVERIFY(dialog.isVisible());
        // The connection is direct because both objects live in this thread, so close has already
        // run when the slot returns and no event loop is needed.
        MyRelaySingleton::instance()->OnQuitSlot();
        QVERIFY(!dialog.isVisible());
    }

    void destroyedListenerIsDisconnected()
    {
        int calls = 0;
        {
            // The inner block destroys the listener before the signal is sent.
            QObject listener;
            connect(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal, &listener,
                    [&] { ++calls; });
        }
        QSignalSpy spy(MyRelaySingleton::instance(), &MyRelaySingleton::OnDpiChangeSignal);
        MyRelaySingleton::instance()->OnDpiChangeSlot();
        // Proves that the signal really went out, so the zero below comes from the lost connection
        // and not from silence.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(calls, 0);
        // With nobody listening the broadcast is harmless.
        MyRelaySingleton::instance()->OnQuitSlot();
    }
};

QTEST_MAIN(TestMyRelaySingleton)
#include "tst_MyRelaySingleton.moc"
