#pragma once

#include "RequestThread.h"

#include <QString>

// Makes sure a box is awake before the tunnel to it is opened: asks the cloud for the box's state,
// asks the cloud to wake it while it sleeps, and polls until it reports itself awake or the
// attempts are used up (at most 4 wake requests, 20 state queries and 15 pauses).
//
// requestInterruption() stops it within about a second, in a pause or in a request, and it then
// ends like a box that did not wake. Ends with exactly one signal.
class WakeUpThread : public RequestThread
{
    Q_OBJECT

public:
    explicit WakeUpThread(const QString &sn);
    ~WakeUpThread() override;

    // Wake requests a sleeping box receives at most, and polls after each of the first three.
    static constexpr int maxWakeRequests = 4;
    static constexpr int pollsPerSeries = 5;
    // The pause before each poll, before the test-only shortening.
    static constexpr int pollPauseMs = 3000;

signals:
    void myerror(int code, QString message);
    void myfinished();

protected:
    void perform() override;

private:
    bool QueryWakeState();
    bool SendWakeUp();
    // False when the thread was asked to stop during the pause.
    bool pause();

    const QString m_sn;
};
