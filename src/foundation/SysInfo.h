// The client identity sent at login: hardware id, machine name and OS version.
#pragma once

class CKTString;

// An id of this machine for this application, as uppercase 8-4-4-4-12 UUID text (8-bit).
// Derived one-way from the machine id, which itself is confidential and never sent.
// 0 when no machine id can be read (then an id derived from the host name is given).
int GetHardwareUUID(CKTString* out);
int GetHardwareUUIDFrom(const char* machineIdPath, CKTString* out);

// The host name as wide text.
int GetMachineName(CKTString* out);

// "%d.%d.%d" (8-bit) from VERSION_ID of os-release, else from the kernel release.
int GetOSVersion(CKTString* out);
int GetOSVersionFrom(const char* osReleasePath, const char* kernelRelease, CKTString* out);
