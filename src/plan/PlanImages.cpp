/*
 * Shares decoded plan pictures between their users: a table finds a picture by its 16-byte id or
 * by its pointer, counts its holders and charges its bytes against one bound. AcquirePlanImage
 * looks in the table, runs the installed loader if the id is new and charges the result;
 * ReleasePlanImage undoes one reference and drops the entry with the last. While a CPlanImageScope
 * lives, look-ups by text on its thread go through it. The loader's mutex and the table's mutex
 * are not held together.
 */
#include "plan/PlanImages.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/Sockets.h"
#include "graphics/DIBDC32.h"
#include "graphics/gl/GLDeleteQueue.h"
#include "graphics/gl/VBO.h"

namespace {

using ImageKey = std::array<uint8_t, 16>;

std::mutex g_loaderLock;
PlanImageLoader g_loader;
thread_local CPlanImageScope* t_scope = nullptr;

// Sides a header may give for the product to stay in 64 bits; past them nothing fits.
constexpr int64_t kHeaderSideLimit = int64_t(1) << 24;

// The shared pictures. Every reference count change of a picture in it happens under the lock.
struct SharedImages {
    struct Entry {
        CDIBDC32* image;
        int64_t bytes;
        int holders;
    };
    // Guards both maps, held and bound. It is not recursive, so Retain, ReleasePlanImage and
    // AcquirePlanImage must be called without it.
    std::mutex lock;
    std::map<ImageKey, Entry> byId;
    std::map<const CDIBDC32*, ImageKey> byImage;
    // Bytes of the pictures in byId and of those admitted and still being decoded.
    int64_t held = 0;
    int64_t bound = budgets::Scaled(kPlanImageBytes);
};

SharedImages& Shared()
{
    static SharedImages* shared = new SharedImages;  // never destroyed: views may outlive statics
    return *shared;
}

void TraceRefused(int64_t width, int64_t height, int64_t bytes, int64_t held, int64_t bound, const char* outcome)
{
    LogMessage("plan: a picture of %lld x %lld (%lld bytes) would pass the plan picture bound of %lld bytes "
               "(%lld held), %s\n",
               static_cast<long long>(width), static_cast<long long>(height), static_cast<long long>(bytes),
               static_cast<long long>(bound), static_cast<long long>(held), outcome);
}

// The room one load is given: what it admits stays charged until the load settles.
class LoadRoom final : public CPlanImageRoom {
public:
    // Charges width * height * 4 bytes if they fit: 1000 x 500 asks for 2,000,000. An earlier
    // charge of the same load is taken back first, so when a loader asks twice only the last
    // answer counts.
    bool Admit(int64_t width, int64_t height) override
    {
        SharedImages& s = Shared();
        std::lock_guard<std::mutex> hold(s.lock);
        s.held -= m_admitted;
        m_admitted = 0;
        const bool sane = width >= 1 && height >= 1 && width <= kHeaderSideLimit && height <= kHeaderSideLimit;
        const int64_t bytes = sane ? width * height * 4 : INT64_MAX;
        if (!sane || bytes > s.bound - s.held) {
            TraceRefused(width, height, bytes, s.held, s.bound, "not decoded");
            m_refused = true;
            return false;
        }
        s.held += bytes;
        m_admitted = bytes;
        return true;
    }
    int64_t m_admitted = 0;
    bool m_refused = false;
};

// One more reference to a picture that is held (so still shared).
CDIBDC32* Retain(CDIBDC32* image)
{
    if (!image)
        return nullptr;
    SharedImages& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto named = s.byImage.find(image);
    if (named != s.byImage.end())
        s.byId.find(named->second)->second.holders++;
    image->AddRef();
    return image;
}

CDIBDC32* RunLoader(const uint8_t id[16], CPlanImageRoom& room)
{
    PlanImageLoader loader;
    {
        // The loader is copied under the lock and run outside it, so a slow decode does not block
        // SetPlanImageLoader and a loader replaced meanwhile stays alive until it returns.
        std::lock_guard<std::mutex> hold(g_loaderLock);
        loader = g_loader;
    }
    return loader ? loader(id, room) : nullptr;
}

}  // namespace

void SetPlanImageLoader(PlanImageLoader loader)
{
    std::lock_guard<std::mutex> hold(g_loaderLock);
    g_loader = std::move(loader);
}

CDIBDC32* AcquirePlanImage(const uint8_t id[16], bool* refused)
{
    if (refused)
        *refused = false;
    ImageKey key;
    memcpy(key.data(), id, 16);
    SharedImages& s = Shared();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        const auto found = s.byId.find(key);
        if (found != s.byId.end()) {
            found->second.holders++;
            found->second.image->AddRef();
            return found->second.image;
        }
    }
    // Decoded without the lock; another load of the same id meanwhile decodes its own, and the
    // one that settles second gives its copy back.
    LoadRoom room;
    CDIBDC32* image = RunLoader(id, room);
    std::lock_guard<std::mutex> hold(s.lock);
    // The room reserved by Admit is given back even when nothing was decoded. The lock then stays
    // held until the real size is charged, so no other load can take the room in between.
    s.held -= room.m_admitted;
    if (refused)
        *refused = room.m_refused;
    if (!image)
        return nullptr;
    const auto found = s.byId.find(key);
    if (found != s.byId.end()) {
        image->Release();
        found->second.holders++;
        found->second.image->AddRef();
        return found->second.image;
    }
    // Charged as decoded; a loader that asked no room is held to the bound here.
    const int64_t bytes = int64_t(image->GetWidth()) * image->GetHeight() * 4;
    if (bytes > s.bound - s.held) {
        TraceRefused(image->GetWidth(), image->GetHeight(), bytes, s.held, s.bound, "dropped");
        image->Release();
        if (refused)
            *refused = true;
        return nullptr;
    }
    s.held += bytes;
    // The loader's reference becomes the caller's, hence one holder and no AddRef.
    s.byId.emplace(key, SharedImages::Entry{image, bytes, 1});
    s.byImage.emplace(image, key);
    return image;
}

void ReleasePlanImage(CDIBDC32* image)
{
    if (!image)
        return;
    SharedImages& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    const auto named = s.byImage.find(image);
    if (named != s.byImage.end()) {
        const auto entry = s.byId.find(named->second);
        // The entry leaves both maps before the last Release, all under the lock, so no look-up
        // can find a picture that is being freed.
        if (--entry->second.holders == 0) {
            s.held -= entry->second.bytes;
            s.byId.erase(entry);
            s.byImage.erase(named);
        }
    }
    image->Release();
}

int64_t PlanImageBytesHeld()
{
    SharedImages& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.held;
}

void SetPlanImageByteBound(int64_t bytes)
{
    SharedImages& s = Shared();
    std::lock_guard<std::mutex> hold(s.lock);
    s.bound = bytes;
}

bool PlanImageId(const CKTString& text, uint8_t id[16])
{
    if (text.GetLength() < 32)
        return false;
    CKTString copy(text);
    if (copy.IsNarrow()) {
        const char* s = copy.GetNarrow();
        // Two digits make one byte: text starting 0A1F gives id[0] = 0x0A and id[1] = 0x1F.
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
    // The new reference is taken over, not added: the caller must own one and must not release it.
    ReleasePlanImage(m_image);
    m_image = image;
}

CPlanImageScope::CPlanImageScope() : m_outer(t_scope) { t_scope = this; }

CPlanImageScope::~CPlanImageScope()
{
    // Scopes nest, so they must end in the reverse order of their making, on the same thread.
    t_scope = m_outer;
    for (auto& e : m_kept)
        ReleasePlanImage(e.second.first);
    for (auto& e : m_images)
        ReleasePlanImage(e.second);
}

void CPlanImageScope::Keep(CDIBDC32* image)
{
    if (!image)
        return;
    ImageKey key;
    {
        SharedImages& s = Shared();
        std::lock_guard<std::mutex> hold(s.lock);
        const auto named = s.byImage.find(image);
        if (named == s.byImage.end())
            return;
        key = named->second;
    }
    // Retain takes the lock itself, which is why the block above ends first. It runs only for a
    // key not yet kept, so one reference is held per id.
    if (m_kept.count(key) == 0)
        m_kept.emplace(key, std::make_pair(Retain(image), false));
}

void CPlanImageScope::Admit()
{
    m_naming = false;
    for (auto& e : m_kept) {
        // A named picture moves over with the reference it has; the others go back here, which can
        // free their bytes before new pictures ask for room.
        if (e.second.second)
            m_images.emplace(e.first, e.second.first);
        else
            ReleasePlanImage(e.second.first);
    }
    m_kept.clear();
}

CDIBDC32* CPlanImageScope::Load(const uint8_t id[16])
{
    ImageKey key;
    memcpy(key.data(), id, 16);
    if (m_naming) {
        const auto kept = m_kept.find(key);
        if (kept != m_kept.end())
            kept->second.second = true;
        return nullptr;
    }
    const auto found = m_images.find(key);
    // An id that gave no picture is stored as null, so it is not tried again in this scope.
    if (found != m_images.end())
        return Retain(found->second);
    if (m_full)
        return nullptr;
    bool refused = false;
    CDIBDC32* image = AcquirePlanImage(id, &refused);
    m_full = refused;
    // The scope's own reference.
    m_images.emplace(key, Retain(image));
    return image;
}

void LoadPlanImageFromText(const CKTString& text, CPlanImageRef& image)
{
    // The old reference goes first, so its bytes can make room for the new picture. If it was the
    // last one, the same id is decoded again unless a scope kept it.
    image.Reset();
    uint8_t id[16];
    if (PlanImageId(text, id))
        image.Reset(t_scope ? t_scope->Load(id) : AcquirePlanImage(id));
}

void UploadPlanBuffer(int& name, const float* data, size_t floats)
{
    UploadVertexBuffer(name, data, floats * sizeof(float));
}

void ReleasePlanBuffer(int& name)
{
    // -1 stands for no buffer, so a second call queues nothing.
    if (name != -1)
        CGLDeleteQueue::Instance()->QueueDeleteBuffer(name);
    name = -1;
}
