/*
 * Keeps camera user records and encoder entries in singly linked lists owned through unique_ptr,
 * and reads and writes the camera records as messages and as files. Each level writes its own
 * fields and then calls the level below: config, user record, profile. Readers take the fields in
 * exactly the order the writers put them, so both sides of a form must change together. The file
 * readers also take the file's version and give fields that an older file lacks an empty value.
 */
#include "media/CameraSettings.h"

#include "foundation/Debug.h"
#include "foundation/KTFile.h"
#include "link/KTMSG.h"

namespace {

// Lists are unlinked one node at a time, so a long one does not recurse on destruction.
template <typename Node>
void DeleteChain(std::unique_ptr<Node>& head, std::unique_ptr<Node> Node::*next)
{
    while (head) {
        // The rest of the list is detached before the node is deleted, so the dying node has no
        // successor to destroy.
        std::unique_ptr<Node> rest = std::move((*head).*next);
        head = std::move(rest);
    }
}

}  // namespace

void CONVIFProfileSettings::Write(CKTMSG& msg) const
{
    msg.AddString(first);
    for (int32_t v : values)
        msg.AddInt32(v);
}

int CONVIFProfileSettings::Read(CKTMSGReader& msg)
{
    msg.ReadString(first);
    // The message does not carry this string, so it is emptied and no value from earlier use stays
    // behind.
    second = CKTString();
    for (int32_t& v : values)
        v = msg.GetInt32();
    // Read errors are checked once, after all fields; on failure the fields may hold partial data.
    return !msg.HasReadError();
}

int CONVIFProfileSettings::Write(CKTFile& file) const
{
    // Writing takes no version: the second string is always written, so the result has the form of
    // version 813 or later.
    int ok = file.WriteString(first) && file.WriteString(second);
    for (int32_t v : values)
        ok = ok && file.WriteInt(v);
    return ok;
}

int CONVIFProfileSettings::Read(CKTFile& file, int version)
{
    if (!file.ReadString(&first))
        return 0;
    // A file of version 600, for example, has the config's name (from 532) but not this string
    // (from 813).
    if (version >= kCameraProfileSecondStringVersion) {
        if (!file.ReadString(&second))
            return 0;
    } else {
        second = CKTString();
    }
    for (int32_t& v : values)
        if (!file.ReadInt(&v))
            return 0;
    return 1;
}

int CONVIFUserSettings::IsDefault() const { return name3.Compare(kDefaultName) == 0; }

void CONVIFUserSettings::Write(CKTMSG& msg) const
{
    msg.AddString(name1);
    msg.AddString(name2);
    msg.AddString(name3);
    msg.AddInt32(value);
    profile.Write(msg);
}

int CONVIFUserSettings::Read(CKTMSGReader& msg)
{
    msg.ReadString(name1);
    msg.ReadString(name2);
    msg.ReadString(name3);
    value = msg.GetInt32();
    return profile.Read(msg) && !msg.HasReadError();
}

int CONVIFUserSettings::Write(CKTFile& file) const
{
    return file.WriteString(name1) && file.WriteString(name2) && file.WriteString(name3) && file.WriteInt(value) &&
           profile.Write(file);
}

// Stops at the first field that fails; the fields read before it keep their new values.
int CONVIFUserSettings::Read(CKTFile& file, int version)
{
    return file.ReadString(&name1) && file.ReadString(&name2) && file.ReadString(&name3) && file.ReadInt(&value) &&
           profile.Read(file, version);
}

int CONVIFUserConfig::Count() const
{
    int n = 0;
    for (const CONVIFUserSettings* r = m_head.get(); r; r = r->m_next.get())
        ++n;
    return n;
}

CONVIFUserSettings* CONVIFUserConfig::At(int index) const
{
    if (index < 0)
        return nullptr;
    CONVIFUserSettings* r = m_head.get();
    // Running off the end leaves r null, which is the answer for an index that is too large.
    for (; r && index > 0; --index)
        r = r->m_next.get();
    return r;
}

CONVIFUserSettings* CONVIFUserConfig::Append()
{
    // Walks the owning pointers rather than the nodes, so an empty list needs no special case: the
    // slot is then m_head itself. The list owns the new record; the caller gets a plain pointer
    // that is good until the record is removed.
    std::unique_ptr<CONVIFUserSettings>* slot = &m_head;
    while (*slot)
        slot = &(*slot)->m_next;
    *slot = std::make_unique<CONVIFUserSettings>();
    return slot->get();
}

void CONVIFUserConfig::Remove(CONVIFUserSettings* record)
{
    for (std::unique_ptr<CONVIFUserSettings>* slot = &m_head; *slot; slot = &(*slot)->m_next) {
        if (slot->get() == record) {
            // The record is taken out of its slot and its successor moved in, so only this record
            // is deleted on return. The caller's pointer is dangling afterwards.
            std::unique_ptr<CONVIFUserSettings> gone = std::move(*slot);
            *slot = std::move(gone->m_next);
            return;
        }
    }
    KT_ASSERT_FAILED();
}

void CONVIFUserConfig::RemoveAll() { DeleteChain(m_head, &CONVIFUserSettings::m_next); }

void CONVIFUserConfig::Write(CKTMSG& msg) const
{
    msg.AddString(name);
    msg.AddInt32(Count());
    for (const CONVIFUserSettings* r = m_head.get(); r; r = r->m_next.get())
        r->Write(msg);
}

int CONVIFUserConfig::Read(CKTMSGReader& msg)
{
    // The old records go first, so even a failed read leaves none of them.
    RemoveAll();
    msg.ReadString(name);
    const int32_t count = msg.GetInt32();
    if (msg.HasReadError() || count < 0)
        return 0;
    // Points at the empty slot at the end, so each record is appended without walking the list
    // again.
    std::unique_ptr<CONVIFUserSettings>* tail = &m_head;
    for (int32_t i = 0; i < count; ++i) {
        auto r = std::make_unique<CONVIFUserSettings>();
        // The announced count is not trusted: if it says 1000 and the message ends after 2
        // records, the loop stops at the third. The 2 already read stay in the list although the
        // result is 0.
        if (msg.GetRemaining() <= 0 || !r->Read(msg)) {
            LogDebug("camera settings: %d records announced, %d read", count, i);
            return 0;
        }
        *tail = std::move(r);
        tail = &(*tail)->m_next;
    }
    return 1;
}

int CONVIFUserConfig::Write(CKTFile& file) const
{
    // The count comes before the records because Read uses it to know how many follow.
    int ok = file.WriteString(name) && file.WriteInt(static_cast<int32_t>(Count()));
    for (const CONVIFUserSettings* r = m_head.get(); ok && r; r = r->m_next.get())
        ok = r->Write(file);
    return ok;
}

int CONVIFUserConfig::Read(CKTFile& file, int version)
{
    RemoveAll();
    if (version >= kCameraConfigNameVersion) {
        if (!file.ReadString(&name))
            return 0;
    } else {
        name = CKTString();
    }
    int32_t count = 0;
    // A negative count is refused like a short read; 0 is valid and gives an empty list.
    if (!file.ReadInt(&count) || count < 0)
        return 0;
    std::unique_ptr<CONVIFUserSettings>* tail = &m_head;
    for (int32_t i = 0; i < count; ++i) {
        auto r = std::make_unique<CONVIFUserSettings>();
        if (!r->Read(file, version))
            return 0;  // that record is deleted; those read before it stay
        *tail = std::move(r);
        tail = &(*tail)->m_next;
    }
    return 1;
}

CEncoderConfig::Entry* CEncoderConfig::Append()
{
    std::unique_ptr<Entry>* slot = &m_head;
    while (*slot)
        slot = &(*slot)->next;
    *slot = std::make_unique<Entry>();
    return slot->get();
}

int CEncoderConfig::Count() const
{
    int n = 0;
    for (const Entry* e = m_head.get(); e; e = e->next.get())
        ++n;
    return n;
}

void CEncoderConfig::Clear() { DeleteChain(m_head, &Entry::next); }

// Resets the numbers only; the entry's strings and its place in the list stay.
void CEncoderConfig::ClearFields(Entry& entry)
{
    for (int32_t& f : entry.fields)
        f = 0;
}
