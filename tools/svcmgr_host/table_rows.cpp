// The module table's rows as the host tool shows them: row number, constant name of the
// public header, key text and module base name. Generated once from the table's
// description; the key texts come from the public header's constants, so a renamed or
// removed constant breaks the build here instead of going unnoticed.
#include "table_rows.h"

#include <cctype>
#include <cstring>

#include "service_api.h"

namespace svcmgr_host {

#define SVCMGR_HOST_ROW(number, constant, module) {number, #constant, service::constant, module}

const TableRow kTableRows[kTableRowCount] = {
    SVCMGR_HOST_ROW(0, PlaybackServiceGuid, "svcplayback"),
    SVCMGR_HOST_ROW(1, PlaybackServiceGuid2, "svcplayback"),
    SVCMGR_HOST_ROW(2, PlaybackServiceGuid3, "svcplayback"),
    SVCMGR_HOST_ROW(3, PlaybackServiceGuid4, "svcplayback"),
    SVCMGR_HOST_ROW(4, PlaybackServiceGuid5, "svcplayback"),
    SVCMGR_HOST_ROW(5, PlaybackServiceGuid6, "svcplayback"),
    SVCMGR_HOST_ROW(6, PlaybackServiceGuid7, "svcplayback"),
    SVCMGR_HOST_ROW(7, PlaybackServiceGuid8, "svcplayback"),
    SVCMGR_HOST_ROW(8, PlaybackServiceGuid9, "svcplayback"),
    SVCMGR_HOST_ROW(9, PlaybackServiceGuid10, "svcplayback"),
    SVCMGR_HOST_ROW(10, PlaybackServiceGuid11, "svcplayback"),
    SVCMGR_HOST_ROW(11, PlaybackServiceGuid12, "svcplayback"),
    SVCMGR_HOST_ROW(12, PlaybackServiceGuid13, "svcplayback"),
    SVCMGR_HOST_ROW(13, PlaybackServiceGuid14, "svcplayback"),
    SVCMGR_HOST_ROW(14, PlaybackServiceGuid15, "svcplayback"),
    SVCMGR_HOST_ROW(15, PlaybackServiceGuid16, "svcplayback"),
    SVCMGR_HOST_ROW(16, EngineServiceGuid, "svcengine"),
    SVCMGR_HOST_ROW(17, DecoderServiceGuid, "svcdecoder"),
    SVCMGR_HOST_ROW(18, DecoderServiceGuid2, "svcdecoder"),
    SVCMGR_HOST_ROW(19, DecoderServiceGuid3, "svcdecoder"),
    SVCMGR_HOST_ROW(20, DecoderServiceGuid4, "svcdecoder"),
    SVCMGR_HOST_ROW(21, EncoderServiceGuid, "svcencoder"),
    SVCMGR_HOST_ROW(22, EncoderServiceGuid2, "svcencoder"),
    SVCMGR_HOST_ROW(23, AlphaVideoServiceGuid, "svcalphavideo"),
    SVCMGR_HOST_ROW(24, AudioAnalysisServiceGuid, "svcaudioanalysis"),
    SVCMGR_HOST_ROW(25, AudioProcServiceGuid, "svcaudioproc"),
    SVCMGR_HOST_ROW(26, CacheServiceGuid, "svccache"),
    SVCMGR_HOST_ROW(27, CacheServiceGuid2, "svccache"),
    SVCMGR_HOST_ROW(28, CacheServiceGuid3, "svccache"),
    SVCMGR_HOST_ROW(29, CacheServiceGuid4, "svccache"),
    SVCMGR_HOST_ROW(30, CaptionsServiceGuid, "svccaptions"),
    SVCMGR_HOST_ROW(31, CaptionsServiceGuid2, "svccaptions"),
    SVCMGR_HOST_ROW(32, CaptureServiceGuid, "svccapture"),
    SVCMGR_HOST_ROW(33, CaptureServiceGuid2, "svccapture"),
    SVCMGR_HOST_ROW(34, CaptureServiceGuid3, "svccapture"),
    SVCMGR_HOST_ROW(35, CaptureServiceGuid4, "svccapture"),
    SVCMGR_HOST_ROW(36, GpuServiceGuid, "svcgpu"),
    SVCMGR_HOST_ROW(37, GpuServiceGuid2, "svcgpu"),
    SVCMGR_HOST_ROW(38, GpuServiceGuid3, "svcgpu"),
    SVCMGR_HOST_ROW(39, GpuServiceGuid4, "svcgpu"),
    SVCMGR_HOST_ROW(40, KeyFrameServiceGuid, "svckeyframe"),
    SVCMGR_HOST_ROW(41, ImageDecoderServiceGuid, "svcimagedecoder"),
    SVCMGR_HOST_ROW(42, ImageDecoderServiceGuid2, "svcimagedecoder"),
    SVCMGR_HOST_ROW(43, ImageEncoderServiceGuid, "svcimageencoder"),
    SVCMGR_HOST_ROW(44, MediaInfoServiceGuid, "svcmediainfo"),
    SVCMGR_HOST_ROW(45, MediaInfoServiceGuid2, "svcmediainfo"),
    SVCMGR_HOST_ROW(46, MediaInfoServiceGuid3, "svcmediainfo"),
    SVCMGR_HOST_ROW(47, MediaInfoServiceGuid4, "svcmediainfo"),
    SVCMGR_HOST_ROW(48, MediaInfoServiceGuid5, "svcmediainfo"),
    SVCMGR_HOST_ROW(49, OutputServiceGuid, "svcoutput"),
    SVCMGR_HOST_ROW(50, OutputServiceGuid2, "svcoutput"),
    SVCMGR_HOST_ROW(51, OutputServiceGuid3, "svcoutput"),
    SVCMGR_HOST_ROW(52, OutputServiceGuid, "svcoutput"),
    SVCMGR_HOST_ROW(53, OutputServiceGuid4, "svcoutput"),
    SVCMGR_HOST_ROW(54, OfxHostServiceGuid, "svcofxhost"),
    SVCMGR_HOST_ROW(55, ProxyServiceGuid, "svcproxy"),
    SVCMGR_HOST_ROW(56, ProxyServiceGuid2, "svcproxy"),
    SVCMGR_HOST_ROW(57, SourceProcServiceGuid, "svcsourceproc"),
    SVCMGR_HOST_ROW(58, SourceProcServiceGuid2, "svcsourceproc"),
    SVCMGR_HOST_ROW(59, RecorderServiceGuid, "svcrecorder"),
    SVCMGR_HOST_ROW(60, RecorderServiceGuid2, "svcrecorder"),
    SVCMGR_HOST_ROW(61, RecorderServiceGuid3, "svcrecorder"),
    SVCMGR_HOST_ROW(62, RecorderServiceGuid4, "svcrecorder"),
    SVCMGR_HOST_ROW(63, SubtitlesServiceGuid, "svcsubtitles"),
    SVCMGR_HOST_ROW(64, EffectsServiceGuid, "svceffects"),
    SVCMGR_HOST_ROW(65, EffectsServiceGuid2, "svceffects"),
    SVCMGR_HOST_ROW(66, EffectsServiceGuid3, "svceffects"),
    SVCMGR_HOST_ROW(67, EffectsServiceGuid4, "svceffects"),
    SVCMGR_HOST_ROW(68, EffectsServiceGuid5, "svceffects"),
    SVCMGR_HOST_ROW(69, SvgServiceGuid, "svcsvg"),
    SVCMGR_HOST_ROW(70, SvgServiceGuid2, "svcsvg"),
    SVCMGR_HOST_ROW(71, SvgServiceGuid3, "svcsvg"),
    SVCMGR_HOST_ROW(72, SvgServiceGuid4, "svcsvg"),
    SVCMGR_HOST_ROW(73, SvgServiceGuid5, "svcsvg"),
    SVCMGR_HOST_ROW(74, SvgServiceGuid6, "svcsvg"),
    SVCMGR_HOST_ROW(75, SvgServiceGuid7, "svcsvg"),
    SVCMGR_HOST_ROW(76, ThumbnailServiceGuid, "svcthumbnail"),
    SVCMGR_HOST_ROW(77, ThumbnailServiceGuid2, "svcthumbnail"),
    SVCMGR_HOST_ROW(78, VideoAnalysisServiceGuid, "svcvideoanalysis"),
    SVCMGR_HOST_ROW(79, VideoAnalysisServiceGuid2, "svcvideoanalysis"),
    SVCMGR_HOST_ROW(80, VideoAnalysisServiceGuid3, "svcvideoanalysis"),
    SVCMGR_HOST_ROW(81, VideoAnalysisServiceGuid4, "svcvideoanalysis"),
    SVCMGR_HOST_ROW(82, VideoAnalysisServiceGuid5, "svcvideoanalysis"),
    SVCMGR_HOST_ROW(83, VisualServiceGuid, "svcvisual"),
    SVCMGR_HOST_ROW(84, BgCacheServiceGuid, "svcbgcache"),
    SVCMGR_HOST_ROW(85, BgCacheServiceGuid2, "svcbgcache"),
    SVCMGR_HOST_ROW(86, BgCacheServiceGuid3, "svcbgcache"),
    SVCMGR_HOST_ROW(87, InterpolationServiceGuid, "svcinterpolation"),
    SVCMGR_HOST_ROW(88, MediaUtilServiceGuid, "svcmediautil"),
    SVCMGR_HOST_ROW(89, MediaUtilServiceGuid2, "svcmediautil"),
    SVCMGR_HOST_ROW(90, SegmentationServiceGuid, "svcsegmentation"),
    SVCMGR_HOST_ROW(91, SegmentationServiceGuid2, "svcsegmentation"),
    SVCMGR_HOST_ROW(92, ObjectRemovalServiceGuid, "svcobjectremoval"),
    SVCMGR_HOST_ROW(93, AudioPluginsServiceGuid, "svcaudioplugins"),
    SVCMGR_HOST_ROW(94, ScopesServiceGuid, "svcscopes"),
    SVCMGR_HOST_ROW(95, RealTimeServiceGuid, "svcrealtime"),
    SVCMGR_HOST_ROW(96, RealTimeServiceGuid2, "svcrealtime"),
    SVCMGR_HOST_ROW(97, BlendServiceGuid, "svcblend"),
    SVCMGR_HOST_ROW(98, BlendServiceGuid2, "svcblend"),
    SVCMGR_HOST_ROW(99, VideoAnalysisSceneCutGuid, "svcvideoanalysis"),
};

#undef SVCMGR_HOST_ROW

const TableRow* FindRowByConstant(const std::string& name) {
  for (const TableRow& row : kTableRows) {
    if (name == row.constant) return &row;
  }
  return nullptr;
}

const TableRow* FindRowByKey(const std::string& key) {
  for (const TableRow& row : kTableRows) {
    if (key == row.key) return &row;
  }
  return nullptr;
}

const TableRow* FindRowByKeyIgnoringCase(const std::string& key) {
  for (const TableRow& row : kTableRows) {
    if (key.size() != std::strlen(row.key)) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(row.key[i]));
    }
    if (same) return &row;
  }
  return nullptr;
}

}  // namespace svcmgr_host
