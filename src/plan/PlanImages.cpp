#include "plan/PlanImages.h"

#include <mutex>

#include "foundation/KTString.h"
#include "foundation/Sockets.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/VBO.h"

namespace {

std::mutex g_loaderLock;
PlanImageLoader g_loader;

}  // namespace

void SetPlanImageLoader(PlanImageLoader loader)
{
    std::lock_guard<std::mutex> hold(g_loaderLock);
    g_loader = std::move(loader);
}

CDIBDC32* LoadPlanImage(const uint8_t id[16])
{
    PlanImageLoader loader;
    {
        std::lock_guard<std::mutex> hold(g_loaderLock);
        loader = g_loader;
    }
    return loader ? loader(id) : nullptr;
}

bool PlanImageId(const CKTString& text, uint8_t id[16])
{
    if (text.GetLength() < 32)
        return false;
    CKTString copy(text);
    if (copy.IsNarrow()) {
        const char* s = copy.GetNarrow();
        for (int i = 0; i < 16; ++i)
            id[i] = uint8_t(ParseHex(s + 2 * i, 2));
    } else {
        const wchar_t* s = copy.GetWide();
        for (int i = 0; i < 16; ++i)
            id[i] = uint8_t(ParseHexWide(s + 2 * i, 2));
    }
    return true;
}

void CPlanImageRef::Reset(CDIBDC32* image)
{
    if (m_image)
        m_image->Release();
    m_image = image;
}

void LoadPlanImageFromText(const CKTString& text, CPlanImageRef& image)
{
    image.Reset();
    uint8_t id[16];
    if (PlanImageId(text, id))
        image.Reset(LoadPlanImage(id));
}

void UploadPlanBuffer(int& name, const float* data, size_t floats)
{
    UploadVertexBuffer(name, data, floats * sizeof(float));
}

void ReleasePlanBuffer(int& name)
{
    if (name != -1)
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(name);
    name = -1;
}
