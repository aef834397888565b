// The texts a probe run reports its outcome with, through the host's KVLogEx. They are
// frozen: host tooling matches them as they are, the odd blanks and the line feed and
// blank that end them included (docs/log-lines.md shows them).
#ifndef SERVICE_PLATFORM_PROBE_PROBE_MESSAGES_H_
#define SERVICE_PLATFORM_PROBE_PROBE_MESSAGES_H_

namespace service {

// The probe library could not be loaded, or no trustworthy directory named it.
inline constexpr const wchar_t kProbeMessageLoadFailed[] =
    L"GpuEncodeTypeXmlPathCls::  svc  Load kvCUDA library Failed  \n ";
// The probe library lacks its entry AutoCheckGpuEncodeToXml.
inline constexpr const wchar_t kProbeMessageEntryMissing[] =
    L"GpuEncodeTypeXmlPathCls::svc Get AutoCheckGpuEncodeToXml Failed \n ";
// The probe library's entry was called.
inline constexpr const wchar_t kProbeMessageSuccess[] =
    L"GpuEncodeTypeXmlPathCls::svc Get AutoCheckGpuEncodeToXml Success \n ";

// Every one of them, for the checks of the documents.
inline constexpr const wchar_t* kProbeMessages[] = {
    kProbeMessageLoadFailed, kProbeMessageEntryMissing, kProbeMessageSuccess};

}  // namespace service

#endif  // SERVICE_PLATFORM_PROBE_PROBE_MESSAGES_H_
