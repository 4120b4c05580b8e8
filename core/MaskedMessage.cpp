#include "MaskedMessage.h"

namespace {

// Per thread: a message travels from its sender to the handler on the sender's own thread.
thread_local bool t_marked = false;

}  // namespace

MaskedMessage::MaskedMessage() : m_outer(t_marked)
{
    t_marked = true;
}

MaskedMessage::~MaskedMessage()
{
    t_marked = m_outer;
}

bool MaskedMessage::marked()
{
    return t_marked;
}
