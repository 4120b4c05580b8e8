#include "MaskedMessage.h"

namespace {

// Per thread: a message travels from its sender to the handler on the sender's own thread.
thread_local MaskedMessage::State t_state;

}  // namespace

MaskedMessage::MaskedMessage() : m_outer(t_state)
{
    t_state = State();
    t_state.marked = true;
}

MaskedMessage::MaskedMessage(const QString &text, const char *utf8, int size) : m_outer(t_state)
{
    t_state.marked = true;
    t_state.text = text.constData();
    t_state.textSize = text.size();
    t_state.utf8 = utf8;
    t_state.utf8Size = size;
}

MaskedMessage::~MaskedMessage()
{
    t_state = m_outer;
}

bool MaskedMessage::marked()
{
    return t_state.marked;
}

const char *MaskedMessage::utf8Of(const QString &message, int *size)
{
    // The same characters in the same place: the text itself, or a copy that shares them.
    if (!t_state.utf8 || message.constData() != t_state.text || message.size() != t_state.textSize)
        return nullptr;
    *size = t_state.utf8Size;
    return t_state.utf8;
}
