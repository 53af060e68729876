// Plan images come through a loader the UI installs and are shared by every plan view.
#pragma once

#include "foundation/Budgets.h"
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

class CDIBDC32;
class CKTString;

// Decoded bytes the plan pictures of the process (so of its session) may hold in all: each
// picture once, however many views and entities name it. The largest picture a decoder gives
// (8000 x 8000), or a few storeys' worth of pictures of a real plan.
constexpr int64_t kPlanImageBytes = budgets::kPlanPictureBytes;

// What a loader asks before it decodes: whether a picture of the sides its header gives may be
// held beside the plan pictures held. When it may, its bytes are charged from then on.
class CPlanImageRoom {
public:
    virtual bool Admit(int64_t width, int64_t height) = 0;

protected:
    ~CPlanImageRoom() = default;
};

// A loader: a 16-byte resource id in, a decoded image (the caller owns one reference) or none
// out. It asks the room before decoding and decodes nothing the room refuses.
using PlanImageLoader = std::function<CDIBDC32*(const uint8_t id[16], CPlanImageRoom& room)>;

// Installs (or, with an empty function, removes) the process-wide loader. Without a loader
// there are no images.
void SetPlanImageLoader(PlanImageLoader loader);
// The first 32 characters of the text as 16 pairs of hexadecimal digits; false when the
// text is shorter.
bool PlanImageId(const CKTString& text, uint8_t id[16]);

// One reference to a plan image, given back on reset and destruction.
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

// The pictures every plan view of the process holds: one decode of an id, shared by every view
// and entity that names it while any holds it, and freed when none does. A picture is charged
// by the sides its header gives before it is decoded; one past the room is not decoded (one
// trace line) and its entities draw no image, as for a picture that cannot be decoded.
// One reference for the caller, or null; refused is set when the room refused it.
CDIBDC32* AcquirePlanImage(const uint8_t id[16], bool* refused = nullptr);
// Gives back a reference AcquirePlanImage gave (CPlanImageRef does it).
void ReleasePlanImage(CDIBDC32* image);
// Decoded bytes the pictures hold (and those being decoded), and the bound; tests set their
// own bound (the default is kPlanImageBytes).
int64_t PlanImageBytesHeld();
void SetPlanImageByteBound(int64_t bytes);

// The look-ups of one view update, while it lives on the thread that made it: each id is looked
// up once and every entity that names it shares the answer (none included), and once a picture
// was refused no picture more is looked up in the update. The pictures the view held before
// the update are kept for it while it is read; those it does not name go back before any
// other is admitted.
class CPlanImageScope {
public:
    CPlanImageScope();
    ~CPlanImageScope();
    // From now until Admit, a look-up only notes the id it names and gives nothing.
    void Defer() { m_naming = true; }
    // Keeps a picture held now (the old plan's) until Admit, for the look-ups that name it.
    void Keep(CDIBDC32* image);
    // Gives back the kept pictures no look-up named; the look-ups from now on give pictures.
    void Admit();
    // One reference for the caller, or null.
    CDIBDC32* Load(const uint8_t id[16]);

    CPlanImageScope(const CPlanImageScope&) = delete;
    CPlanImageScope& operator=(const CPlanImageScope&) = delete;

private:
    // One reference each, or null: none was given.
    std::map<std::array<uint8_t, 16>, CDIBDC32*> m_images;
    // One reference each, and whether a look-up named it.
    std::map<std::array<uint8_t, 16>, std::pair<CDIBDC32*, bool>> m_kept;
    bool m_naming = false;
    bool m_full = false;
    CPlanImageScope* m_outer;
};

// Looks the image of an id text up (through the thread's image scope when it has one): the
// old image is given back first; no image when the text has fewer than 32 characters or the
// loader gives none.
void LoadPlanImageFromText(const CKTString& text, CPlanImageRef& image);

// GL buffers of the entities: uploads of float arrays and deletion through the queue.
void UploadPlanBuffer(int& name, const float* data, size_t floats);
void ReleasePlanBuffer(int& name);
