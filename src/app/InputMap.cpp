/*
 * Stateless translation of Qt input: the view's mouse handlers get flag bits, and the bridge gets
 * a key code or a refusal, after which the view sends the key's text.
 */
#include "app/InputMap.h"

int PressFlags(Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    int flags = 0;
    if (modifiers & Qt::ControlModifier)
        flags |= 1;
    // Control with the right button gives 1 | 2 = 3.
    if (button == Qt::RightButton || (modifiers & Qt::MetaModifier))
        flags |= 2;
    return flags;
}

int DragFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    int flags = 0;
    if (modifiers & Qt::ControlModifier)
        flags |= 1;
    // Tests the whole set of held buttons, so dragging with both down still sets bit 1.
    if ((buttons & Qt::RightButton) || (modifiers & Qt::MetaModifier))
        flags |= 2;
    return flags;
}

KeyTarget MapKey(int qtKey, int* code)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        *code = 157;
        return kKeyAsChar;
    case Qt::Key_Backspace:
        *code = 8;
        return kKeyAsChar;
    case Qt::Key_Delete:
        *code = 46;
        return kKeyAsKey;
    case Qt::Key_Left:
        *code = 37;
        return kKeyAsKey;
    case Qt::Key_Up:
        *code = 38;
        return kKeyAsKey;
    case Qt::Key_Right:
        *code = 39;
        return kKeyAsKey;
    case Qt::Key_Down:
        *code = 40;
        return kKeyAsKey;
    default:
        // *code stays unwritten here, so callers must check the result first.
        return kKeyNotMapped;
    }
}
