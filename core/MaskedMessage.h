#pragma once

// Marks the Qt message that this thread emits while the mark lives as masked already by its
// sender (through RedactSecrets), so the debug log writes it as it stands instead of scanning it
// a second time: a listing page's reply line is tens of kilobytes of JSON. Masking what is
// masked already changes nothing, so the record is the same either way. Any other handler sees
// the message as it always did.
class MaskedMessage
{
public:
    MaskedMessage();
    ~MaskedMessage();
    MaskedMessage(const MaskedMessage &) = delete;
    MaskedMessage &operator=(const MaskedMessage &) = delete;

    // True while a mark lives on the calling thread.
    static bool marked();

private:
    const bool m_outer;
};
