// Per-user camera settings for ONVIF cameras and a list of encoder settings, with their message
// form and their versioned file form. Readers return 1 on success, 0 on a short read.
#pragma once

#include "foundation/KTString.h"

#include <cstdint>
#include <memory>

class CKTFile;
class CKTMSG;
class CKTMSGReader;

// File versions from which fields were added.
constexpr int kCameraConfigNameVersion = 532;
constexpr int kCameraProfileSecondStringVersion = 813;

struct CONVIFProfileSettings {
    static constexpr int kValueCount = 8;

    CKTString first;
    CKTString second;  // file form only
    int32_t values[kValueCount] = {0, 0, 0, 0, 0, 0, 0, 4};

    void Write(CKTMSG& msg) const;
    int Read(CKTMSGReader& msg);
    int Write(CKTFile& file) const;
    int Read(CKTFile& file, int version);
};

class CONVIFUserSettings {
public:
    static constexpr const char* kDefaultName = "<DEFAULT>";

    virtual ~CONVIFUserSettings() = default;

    // Name 3 is exactly "<DEFAULT>" (case counts).
    int IsDefault() const;

    void Write(CKTMSG& msg) const;
    int Read(CKTMSGReader& msg);
    int Write(CKTFile& file) const;
    int Read(CKTFile& file, int version);

    CKTString name1;
    CKTString name2;
    CKTString name3;
    CONVIFProfileSettings profile;
    int32_t value = 0;

private:
    friend class CONVIFUserConfig;
    std::unique_ptr<CONVIFUserSettings> m_next;
};

class CONVIFUserConfig {
public:
    CONVIFUserConfig() = default;
    CONVIFUserConfig(const CONVIFUserConfig&) = delete;
    CONVIFUserConfig& operator=(const CONVIFUserConfig&) = delete;
    virtual ~CONVIFUserConfig() { RemoveAll(); }

    int Count() const;
    // Counting from 0; null past the end.
    CONVIFUserSettings* At(int index) const;
    // A new record with its initial values, at the end.
    CONVIFUserSettings* Append();
    // Unlinks and deletes the record; one not in the list is an internal fault.
    void Remove(CONVIFUserSettings* record);
    void RemoveAll();

    // Reading deletes every record first; a record that fails to read is not kept.
    void Write(CKTMSG& msg) const;
    int Read(CKTMSGReader& msg);
    int Write(CKTFile& file) const;
    int Read(CKTFile& file, int version);

    CKTString name;

private:
    std::unique_ptr<CONVIFUserSettings> m_head;
};

class CEncoderConfig {
public:
    struct Entry {
        static constexpr int kStringCount = 5;
        static constexpr int kFieldCount = 5;
        CKTString strings[kStringCount];
        int32_t fields[kFieldCount] = {};
        std::unique_ptr<Entry> next;
    };

    CEncoderConfig() = default;
    CEncoderConfig(const CEncoderConfig&) = delete;
    CEncoderConfig& operator=(const CEncoderConfig&) = delete;
    virtual ~CEncoderConfig() { Clear(); }

    Entry* Append();
    int Count() const;
    void Clear();
    static void ClearFields(Entry& entry);

private:
    std::unique_ptr<Entry> m_head;
};
