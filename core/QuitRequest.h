#pragma once

#include <QObject>

class QEventLoop;

// The program's decision to end, taken once by 退出 and seen by everything that waits on the GUI
// thread: a wait under way ends at once, a wait that would begin afterwards does not, and no
// question or message opens any more. main() makes the one instance that counts and ends the
// event loop on requested(); without one (windows built on their own, as tests do) nothing is
// ever pending and waits behave as they always did.
//
// Used on the GUI thread only.
class QuitRequest : public QObject
{
    Q_OBJECT

public:
    QuitRequest();
    ~QuitRequest() override;

    // The instance main() made, or null.
    static QuitRequest *current();
    // The program is ending.
    static bool pending();
    // Takes the decision (the first call emits requested(); later ones do nothing).
    static void raise();
    // Ends loop when the decision is taken while it runs. False when it is taken already: the
    // caller does not start the loop.
    static bool endsWait(QEventLoop &loop);

signals:
    void requested();

private:
    bool m_requested = false;
};
