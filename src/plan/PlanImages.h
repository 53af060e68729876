// Plan images come through a loader the UI installs: a 16-byte resource id in, a decoded
// image (the caller owns one reference) or none out. Without a loader there are no images.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>

class CDIBDC32;
class CKTString;

using PlanImageLoader = std::function<CDIBDC32*(const uint8_t id[16])>;

// Installs (or, with an empty function, removes) the process-wide loader.
void SetPlanImageLoader(PlanImageLoader loader);
// The image for the id through the loader, or null.
CDIBDC32* LoadPlanImage(const uint8_t id[16]);
// The first 32 characters of the text as 16 pairs of hexadecimal digits; false when the
// text is shorter.
bool PlanImageId(const CKTString& text, uint8_t id[16]);

// One owned reference to an image, released on reset and destruction.
class CPlanImageRef {
public:
    CPlanImageRef() = default;
    ~CPlanImageRef() { Reset(); }
    void Reset(CDIBDC32* image = nullptr);
    CDIBDC32* Get() const { return m_image; }

    CPlanImageRef(const CPlanImageRef&) = delete;
    CPlanImageRef& operator=(const CPlanImageRef&) = delete;

private:
    CDIBDC32* m_image = nullptr;
};

// Decoded bytes of the plan images one view update may hold: the largest picture a decoder
// gives, or a few storeys' worth of pictures of a real plan.
constexpr int64_t kPlanImageBytes = int64_t(1) << 28;

// The images the entities of one view update look up, while it lives on the thread that
// made it: each id is decoded once and shared by every entity that names it, and once the
// decoded bytes would pass the budget no image more is loaded (one trace line).
class CPlanImageScope {
public:
    explicit CPlanImageScope(int64_t bytes = kPlanImageBytes);
    ~CPlanImageScope();
    // One reference for the caller, or null.
    CDIBDC32* Load(const uint8_t id[16]);
    int64_t Left() const { return m_left; }

    CPlanImageScope(const CPlanImageScope&) = delete;
    CPlanImageScope& operator=(const CPlanImageScope&) = delete;

private:
    // One reference each, or null: the loader gave none.
    std::map<std::array<uint8_t, 16>, CDIBDC32*> m_images;
    int64_t m_amount, m_left;
    bool m_full = false;
    CPlanImageScope* m_outer;
};

// Looks the image of an id text up (through the thread's image scope when it has one): the
// old image is released first; no image when the text has fewer than 32 characters or the
// loader gives none.
void LoadPlanImageFromText(const CKTString& text, CPlanImageRef& image);

// GL buffers of the entities: uploads of float arrays and deletion through the queue.
void UploadPlanBuffer(int& name, const float* data, size_t floats);
void ReleasePlanBuffer(int& name);
