#pragma once

#include <QByteArray>
#include <QThread>

// Asks the cloud for a fresh invitation code for the box in use.
class InvitateThread : public QThread
{
    Q_OBJECT

public:
    InvitateThread();
    ~InvitateThread() override;

signals:
    void myfinished(QString code);
    void myerror(int code, QString message);

protected:
    void run() override;

private:
    const QByteArray m_url;
    const QByteArray m_form;
};
