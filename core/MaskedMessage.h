#pragma once

#include <QString>

// Marks the Qt message that this thread emits while the mark lives as masked already by its
// sender (through RedactSecrets), so the debug log writes it as it stands instead of scanning it
// a second time: a listing page's reply line is tens of kilobytes of JSON. Masking what is
// masked already changes nothing, so the record is the same either way. Any other handler sees
// the message as it always did.
//
// A sender that holds the message's UTF-8 bytes as well (a reply, as it arrived) may hand them
// with the mark: the log then writes those bytes instead of encoding the text once more. They
// must be exactly what QString::toUtf8 makes of the text.
class MaskedMessage
{
public:
    MaskedMessage();
    // For the message text, whose UTF-8 form is the size bytes at utf8; both must outlive the mark.
    MaskedMessage(const QString &text, const char *utf8, int size);
    ~MaskedMessage();
    MaskedMessage(const MaskedMessage &) = delete;
    MaskedMessage &operator=(const MaskedMessage &) = delete;

    // True while a mark lives on the calling thread.
    static bool marked();
    // The UTF-8 bytes the living mark holds for message (size in *size), or nullptr when it holds
    // none or message is not the text they were handed with (a handler before the log may pass
    // on a text of its own).
    static const char *utf8Of(const QString &message, int *size);

    struct State
    {
        bool marked = false;
        const QChar *text = nullptr;
        int textSize = 0;
        const char *utf8 = nullptr;
        int utf8Size = 0;
    };

private:
    const State m_outer;
};
