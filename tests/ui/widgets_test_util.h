// Helpers of the widget tests: a main window on the headless GL harness with a graphic store
// of its own, images stored through the graphic-store message, vertex data read back from GL.
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>

#include <memory>
#include <vector>

#include "ui/GraphicStore.h"
#include "ui/gl_window_test_util.h"
#include "ui/store_test_util.h"
#include "ui/ui_test_util.h"

// count vertices of type V from the start of a GL array buffer.
template <typename V>
std::vector<V> ReadBuffer(int buffer, int count)
{
    std::vector<V> v(static_cast<size_t>(count));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(buffer));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(v.size() * sizeof(V)), v.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return v;
}

// A window of kSide x kSide whose widgets are made from creation records.
class WidgetWindowTest : public GLWindowTest {
protected:
    // An NPF image; with capX >= 0 it carries the cap insets (capX, capY).
    void StoreImage(int id, const std::vector<uint8_t>& data, int capX = -1, int capY = 0)
    {
        MsgBuilder m(20110);
        m.I32(id).I32(capX >= 0 ? 1 : 0);
        if (capX >= 0)
            m.I32(capX).I32(capY);
        m.I32(10).I32(int(data.size())).Bytes(data);
        wnd->OnMessage(m.Get());
    }
    void Create(const SurfRecord& r, int parent = 0) { wnd->OnMessage(CreateMessage(parent, r).get()); }
    template <typename T>
    T* Find(int id)
    {
        return dynamic_cast<T*>(wnd->FindById(id));
    }
};

// The same window on the test clock.
using ClockedWidgetWindowTest = ClockedWindowTest<WidgetWindowTest>;
