#include "plan/PlanImages.h"

#include <cstring>
#include <mutex>

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/Sockets.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/VBO.h"

namespace {

std::mutex g_loaderLock;
PlanImageLoader g_loader;
thread_local CPlanImageScope* t_scope = nullptr;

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

CPlanImageScope::CPlanImageScope(int64_t bytes) : m_amount(bytes), m_left(bytes), m_outer(t_scope) { t_scope = this; }

CPlanImageScope::~CPlanImageScope()
{
    t_scope = m_outer;
    for (auto& e : m_images)
        if (e.second)
            e.second->Release();
}

CDIBDC32* CPlanImageScope::Load(const uint8_t id[16])
{
    std::array<uint8_t, 16> key;
    memcpy(key.data(), id, 16);
    const auto found = m_images.find(key);
    if (found != m_images.end()) {
        if (found->second)
            found->second->AddRef();
        return found->second;
    }
    if (m_full)
        return nullptr;
    CDIBDC32* image = LoadPlanImage(id);
    if (image) {
        const int64_t bytes = int64_t(image->GetWidth()) * image->GetHeight() * 4;
        if (bytes > m_left) {
            m_full = true;
            LogMessage("plan: the image budget of %lld bytes is spent, an image of %lld bytes and the ones after it "
                       "are not loaded",
                       static_cast<long long>(m_amount), static_cast<long long>(bytes));
            image->Release();
            return nullptr;
        }
        m_left -= bytes;
        image->AddRef();
    }
    m_images.emplace(key, image);
    return image;
}

void LoadPlanImageFromText(const CKTString& text, CPlanImageRef& image)
{
    image.Reset();
    uint8_t id[16];
    if (PlanImageId(text, id))
        image.Reset(t_scope ? t_scope->Load(id) : LoadPlanImage(id));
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
