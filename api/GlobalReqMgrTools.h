#pragma once

#include "ListRecords.h"
#include "SessionRecords.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

// The blocking face of the request layer for the windows whose next step needs the answer: each
// operation starts one request (or drives the tunnel thread), waits for it in a nested event loop
// on the GUI thread, and returns the verdict with any result and message in the caller's
// variables. GUI thread only.
//
// While an operation waits, other events run, including calls of other operations, which return
// first. A second call of the same operation during its own wait is refused at once (false, with
// busyText() where the operation has a message): the two waits would share one set of signals.
class GlobalReqMgrTools : public QObject
{
    Q_OBJECT

public:
    static GlobalReqMgrTools *instance();

    // Appends the account's supported boxes to list (callers empty it first).
    bool getDeviceList(QList<QuorixPC::DevInfo> &list, QString &message);
    // Makes sure the box is awake (asking the cloud to wake it); false when it did not wake or
    // the wait was stopped.
    bool wakeUp(const QString &sn);
    // Stops a running wakeUp(), which then returns false within about a second.
    void stopWakeUp();
    // Opens (or switches) the tunnel; true once it is up and the local port maps to the box.
    bool m2mConnect(const QString &sid, const QString &domain);
    // Logs in to the box over the tunnel; sets the session's and the current user's uid.
    bool loginDevice(QString &message);
    // Makes sure the box holds this client's backup record, creating it when missing. A record
    // that another account of the box made for this computer cannot be taken over: retrying does
    // not help, so the message names that cause and whatToDo (when given) what the person can do
    // instead; it is left alone for failures that may pass.
    bool checkBackupClient(QString &message, QString *whatToDo = nullptr);
    // Reads the box's members and takes the signed-in user's role from them.
    bool getUserList();
    // The box's space in bytes as it reports it; false with the failure's text when it did not.
    bool deviceSpace(QString &message, qint64 &total, qint64 &available);
    // True when the box reported its space and at least 20 % of it is free.
    bool getSpace(QString &message, qint64 &total, qint64 &available, int &percent);
    bool checkSpace();

    // The salt of the box's access PIN in saltOrMessage (empty when the box has none), or the
    // failure's text.
    bool getPinInfo(QString &saltOrMessage, const QString &sn);
    // This client's safebox PIN record. A client without one gets false with an empty
    // saltOrMessage; a failure gets false with its text.
    bool getSafeBoxPinInfo(QString &saltOrMessage, QString &uid, QString &platUsername);
    // Creates this client's safebox on the box.
    bool newSafeBox(QString &message);
    // The client safeboxes of the box's users.
    bool getUserSafeboxes(QString &message, QuorixPC::ClientSafeboxList &list);

    // The message of an operation refused because the same operation is still waiting.
    static QString busyText();

private:
    GlobalReqMgrTools() = default;

    bool attemptLogin(QString &message, int *code);

    QPointer<QThread> m_wakeUpThread;

    struct Busy {
        bool deviceList = false;
        bool wakeUp = false;
        bool tunnel = false;
        bool login = false;
        bool backupClient = false;
        bool userList = false;
        bool pinInfo = false;
        bool space = false;
        bool safeBoxPin = false;
        bool newSafeBox = false;
        bool userSafeboxes = false;
    } m_busy;
};
