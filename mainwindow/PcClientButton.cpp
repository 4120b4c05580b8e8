/*
 * Hands focus events straight to QAbstractButton, skipping intermediate overrides.
 */
#include "PcClientButton.h"

void PcClientButton::focusInEvent(QFocusEvent *event)
{
    QAbstractButton::focusInEvent(event);
}

void PcClientButton::focusOutEvent(QFocusEvent *event)
{
    // No default state to undo, as focusInEvent sets none.
    QAbstractButton::focusOutEvent(event);
}
