// The surface factory: creation records of messages 20113/20114 into surfs.
#include "foundation/Budgets.h"
#include "foundation/Debug.h"
#include "link/KTMSG.h"
#include "ui/Surf.h"
#include "ui/SurfImageStore.h"
#include "ui/SurfRect.h"
#include "ui/SurfText.h"
#include "ui/widgets/SurfArc.h"
#include "ui/widgets/SurfBoxes.h"
#include "ui/widgets/SurfBusy.h"
#include "ui/widgets/SurfLiveBackground.h"
#include "ui/widgets/SurfXAlign.h"
#include "ui/widgets/SurfSpinner.h"
#include "ui/widgets/SurfDrawing.h"
#include "ui/camera/SurfImageLocal.h"
#include "ui/camera/SurfAudioFX.h"
#include "ui/camera/SurfRTSP.h"
#include "ui/planview/SurfPlanView.h"
#include "ui/widgets/SurfButton.h"
#include "ui/widgets/SurfButtonBar.h"
#include "ui/widgets/SurfGradient.h"
#include "ui/widgets/SurfPanel.h"
#include "ui/widgets/SurfScroll.h"
#include "ui/widgets/SurfScrollBar.h"
#include "ui/widgets/SurfToolBarButton.h"

#include <malloc.h>

// Returns null for types it does not know, which CreateSurfOfType takes as a sign to ask the
// parent instead.
CSurf* CreateStoreSurf(CSurf* parent, int type, int id, const CKTRect& r0, const CKTRect& r1)
{
    switch (type) {
    case 2:
    case 42:
        return new CSurfImageStore(parent, id, r0, r1, type);
    case 6:
    case 24:
        return new CSurfText(parent, id, r0, r1, type);
    default:
        return nullptr;
    }
}

namespace {

// A surf that never joined the tree: what it registered with the session goes with it.
void Discard(CSurf* s)
{
    // Must come before the delete, while the whole object still exists to be unregistered.
    s->DetachFromWindow();
    delete s;
}

// What a surface made from a record is: its object as allocated, the buffers its drawing makes,
// and what it keeps of its record (a text of 16-bit characters is held in 32-bit ones).
int64_t TreeCost(const CSurf* s, int recordBytes)
{
    // The cast to void gives the start of the complete object whatever its class, which is the
    // pointer malloc_usable_size needs.
    const void* object = dynamic_cast<const void*>(s);
    return int64_t(malloc_usable_size(const_cast<void*>(object))) + budgets::kSurfaceDrawBytes +
           2 * int64_t(std::max(recordBytes, 0));
}

void Link(CSurf* parent, CSurf* s, int insertFirst)
{
    // Children are drawn from first to last, so a prepended surf lies beneath its siblings and an
    // appended one above them.
    if (insertFirst)
        parent->PrependChild(s);
    else
        parent->AddChild(s);
}

}  // namespace

// Maps a type number to its class; where several numbers share a class, the type goes to the
// constructor to tell them apart. The new surf is not yet in the parent's child list: CreateSurfs
// links it later. Null means no class was found.
CSurf* CreateSurfOfType(CSurf* parent, int type, int id, const CKTRect& r0, const CKTRect& r1)
{
    // A button bar holds only its own buttons.
    if (dynamic_cast<CSurfButtonBar*>(parent))
        return parent->CreateChild(type, id, r0, r1);
    switch (type) {
    case 0:
        return new CSurf(parent, id, r0, r1, 0);
    case 19:
        return new CSurfRTSP(parent, id, r0, r1);
    case 3:
    case 43:
        return new CSurfImageLocal(parent, id, r0, r1, type);
    case CSurfAudioFX::kType:
        return new CSurfAudioFX(parent, id, r0, r1);
    case 1:
    case 41:
    case 47:
        return new CSurfRect(parent, id, r0, r1, 0, type);
    case 10:
        return new CSurfXAlign(parent, id, r0, r1);
    case 15:
    case 18:
        return new CSurfWaitGraphic2(parent, id, r0, r1, type == 15 ? 0 : 1);
    case 20:
        return new CSurfBorderBox(parent, id, r0, r1);
    case 22:
        return new CSurfColorBox(parent, id, r0, r1);
    case 29:
        return new CSurfArc1(parent, id, r0, r1);
    case 44:
        return new CSurfArc2(parent, id, r0, r1);
    case 49:
        return new CSurfLiveBackground(parent, id, r0, r1);
    case 45:
        return new CSurfWaitGraphic3(parent, id, r0, r1, 1);
    case 46:
        return new CSurfScrollSpinner(parent, id, r0, r1);
    case kSurfPlanView:
        return new CSurfPlanView1(parent, id, r0, r1);
    case 4:
    case 26:
    case 27:
    case 48:
        return new CSurfButton(parent, id, r0, r1, type);
    case 7:
        return new CSurfGradient(parent, id, r0, r1);
    case 17:
        return new CSurfDraw(parent, id, r0, r1);
    case 8:
    case 23:
    case 31:
        return new CSurfToolBarButton(parent, id, r0, r1, type);
    case 12:
        return new CSurfButtonBar(parent, id, r0, r1);
    case 14:
        return new CSurfScrollBar(parent, id, r0, r1);
    case kSurfScroll:
    case kSurfScrollCarousel:
    case kSurfScrollInset:
        return new CSurfScroll(parent, id, r0, r1, type);
    case 25:
    case 28:
    case 36:
        return new CSurfPanel(parent, id, r0, r1, type);
    case 9:
        return new CSurfMirror(parent, id, r0, r1);
    default:
        // Classes not built here: the parent may know the type.
        if (CSurf* s = CreateStoreSurf(parent, type, id, r0, r1))
            return s;
        return parent ? parent->CreateChild(type, id, r0, r1) : nullptr;
    }
}

// Reads count records, each followed directly by the records of its children, and recurses for
// those. Returns 1 when all were read and 0 when the rest cannot be used, which also ends every
// level above.
int CreateSurfs(CSurf* parent, CKTMSGReader* msg, int insertFirst, int count, int depth)
{
    // Bounds the recursion, since the nesting is set by the message.
    if (depth >= kMaxSurfDepth) {
        LogMessage("surf records nested deeper than %d: rest of the message dropped\n", int(kMaxSurfDepth));
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const int recordStart = msg->GetRemaining();
        // Without its id a record would name the main window: nothing of it is read.
        const int id = msg->GetInt32();
        if (msg->HasReadError()) {
            LogMessage("surf record without an id: rest of the message dropped\n");
            return 0;
        }
        // Past the end of the message every field reads as 0, and the surf is made with it.
        const uint32_t flags = msg->GetUInt32();
        // The flags word holds the type in bits 0 to 7, the child count in 8 to 17, view and
        // rotation marks in 18 and 19, and alpha in 20 to 27. Thus 0x0FF00301 is type 1 with three
        // children, alpha 255 and 16-bit rectangles.
        const bool wide = (flags & 0x10000000u) != 0;
        const CKTRect r0 = wide ? msg->GetRect() : msg->GetRect16();
        const CKTRect r1 = wide ? msg->GetRect() : msg->GetRect16();
        int rot[3] = {0, 0, 0};
        if (flags & 0x80000u)
            for (int& r : rot)
                r = msg->GetInt32();
        // No offset and a scale of 1000, which is one to one. The fields are read here because of
        // their place in the record, but applied only once the surf is accepted.
        CKTRect vt(0, 0, 1000, 1000);
        const bool hasView = (flags & 0x40000u) != 0;
        if (hasView) {
            vt.x = msg->GetInt16();
            vt.y = msg->GetInt16();
            vt.dx = msg->GetInt16();
            vt.dy = msg->GetInt16();
        }
        const uint32_t style = msg->GetUInt32();
        const int type = int(flags & 0xff);
        CSurf* s = CreateSurfOfType(parent, type, id, r0, r1);
        // Without a class the length of this record's properties is unknown, so the start of the
        // next record cannot be found.
        if (!s) {
            LogMessage("surf type %d has no class: rest of the message dropped\n", type);
            return 0;
        }
        s->m_rotation[0] = rot[0];
        s->m_rotation[1] = rot[1];
        s->m_rotation[2] = rot[2];
        // Bit 0x8 is masked out of the style word from the record; the tests further down look at
        // the surf's own m_style.
        s->SetStyle(style & ~0x8u);
        s->SetAlphaRaw(int((flags >> 20) & 0xff));
        // Each class reads its own properties, so the message stands at the first child's record
        // only after this succeeds.
        if (!s->UpdateFromMessage(msg, int((flags >> 28) & 0xf))) {
            LogMessage("surf %d properties refused: rest of the message dropped\n", id);
            Discard(s);
            return 0;
        }
        const bool cutShort = msg->HasReadError() != 0;
        // Taken before the children are read, so each surf pays for its own record only. If 500
        // bytes remained at the start and 440 do now, the record is 60 bytes and counts as 120.
        const int64_t cost = TreeCost(s, recordStart - msg->GetRemaining());
        // The surf already exists at this point, so a refusal has to discard it. It has no
        // children yet and is not linked, so nothing else needs undoing.
        if (!s->ChargeToTree(cost)) {
            const CSharedByteBudget* tree = s->Host()->TreeBudget().get();
            LogMessage("surface %d: %lld bytes would pass the surface tree's %lld bytes (%lld held), refused: rest of "
                       "the message dropped\n",
                       id, static_cast<long long>(cost), static_cast<long long>(tree->GetByteBudget()),
                       static_cast<long long>(tree->Held()));
            Discard(s);
            return 0;
        }
        if (hasView)
            s->SetViewTransform(vt);
        // Both inherited pointers are set before the children are created, because each child
        // copies them from this surf in turn.
        if (!(s->m_style & 0x8u))
            s->m_invalidateTarget = parent->m_invalidateTarget;
        if (!(s->m_style & (0x80000000u | 0x100000u | 0x8u)))
            s->m_textRoot = parent->m_textRoot;
        if (cutShort) {
            // Its children's records are not in the message.
            LogMessage("surf %d record cut short: made with zeros, the rest of the message dropped\n", id);
            Link(parent, s, insertFirst);
            return 0;
        }
        // A child record that fails ends the message, but what was built before it stays.
        const int children = int((flags >> 8) & 0x3ff);
        // Children are appended in message order whatever insertFirst says, which applies to the
        // outermost records only.
        const int whole = !children || CreateSurfs(s, msg, 0, children, depth + 1);
        // Linked only after its subtree is built. With insertFirst, records A and B end up as B,
        // A, since each goes in front of the one before.
        Link(parent, s, insertFirst);
        if (!whole)
            return 0;
    }
    return 1;
}
