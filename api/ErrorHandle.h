#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

// Turns a refused reply into the code and the text shown to the user, and raises the two
// application-wide events a refusal can reveal: the session has expired, and the box is moving
// its backup folder. Called from any number of request threads; one check runs at a time.
class ErrorHandle : public QObject
{
    Q_OBJECT

public:
    explicit ErrorHandle(QObject *parent = nullptr);

    // code: in, the caller's initial value (kept when the reply carries no usable code);
    // out, the reply's code. message: out, the error table's text for the code, or
    // unreadableReplyText() when the code is 0 (a failed reply never reads as "no error").
    void handle(QByteArray reply, int *code, QString *message);
    // The same for a reply that has been read already (its top-level object; empty when it was
    // no JSON object), so that it is not parsed a second time.
    void handle(const QJsonObject &reply, int *code, QString *message);

    // The text of a failed reply that gives no reason: the network-failure text.
    static QString unreadableReplyText();

signals:
    void tokentimeout();
    void bakpathmodifying();

private:
    QMutex m_mutex;
};

// Lives on the thread that runs the static initialisers (the GUI thread), so its signals reach
// their receivers there whichever worker emits them.
extern ErrorHandle g_errorHandle;
