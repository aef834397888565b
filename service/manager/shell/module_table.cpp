// The built-in table that maps every service key to the module library that provides it.
// Rows are grouped by module; rows 49 and 52 carry the same key, so the first one wins.
#include "module_table.h"

#include "service_guids.h"

namespace service {

// Init walks these rows in order and, for each key not yet in its map, makes one shell whose
// library path is the module directory, then the module's base name, then os::kModuleSuffix; so a
// row such as {GpuServiceGuid, "svcgpu"} becomes the directory plus "svcgpu" plus that suffix.
// Several keys may name the same module, and each such row still gets its own shell. Row 36's key
// is the one whose successful request starts the background preload. A row whose shell cannot be
// made is logged and skipped, so the key stays unknown to requests.
const ServiceModuleEntry ServiceModuleTable[kServiceModuleTableRows] = {
    {PlaybackServiceGuid, "svcplayback"},  // 0
    {PlaybackServiceGuid2, "svcplayback"},  // 1
    {PlaybackServiceGuid3, "svcplayback"},  // 2
    {PlaybackServiceGuid4, "svcplayback"},  // 3
    {PlaybackServiceGuid5, "svcplayback"},  // 4
    {PlaybackServiceGuid6, "svcplayback"},  // 5
    {PlaybackServiceGuid7, "svcplayback"},  // 6
    {PlaybackServiceGuid8, "svcplayback"},  // 7
    {PlaybackServiceGuid9, "svcplayback"},  // 8
    {PlaybackServiceGuid10, "svcplayback"},  // 9
    {PlaybackServiceGuid11, "svcplayback"},  // 10
    {PlaybackServiceGuid12, "svcplayback"},  // 11
    {PlaybackServiceGuid13, "svcplayback"},  // 12
    {PlaybackServiceGuid14, "svcplayback"},  // 13
    {PlaybackServiceGuid15, "svcplayback"},  // 14
    {PlaybackServiceGuid16, "svcplayback"},  // 15
    {EngineServiceGuid, "svcengine"},  // 16
    {DecoderServiceGuid, "svcdecoder"},  // 17
    {DecoderServiceGuid2, "svcdecoder"},  // 18
    {DecoderServiceGuid3, "svcdecoder"},  // 19
    {DecoderServiceGuid4, "svcdecoder"},  // 20
    {EncoderServiceGuid, "svcencoder"},  // 21
    {EncoderServiceGuid2, "svcencoder"},  // 22
    {AlphaVideoServiceGuid, "svcalphavideo"},  // 23
    {AudioAnalysisServiceGuid, "svcaudioanalysis"},  // 24
    {AudioProcServiceGuid, "svcaudioproc"},  // 25
    {CacheServiceGuid, "svccache"},  // 26
    {CacheServiceGuid2, "svccache"},  // 27
    {CacheServiceGuid3, "svccache"},  // 28
    {CacheServiceGuid4, "svccache"},  // 29
    {CaptionsServiceGuid, "svccaptions"},  // 30
    {CaptionsServiceGuid2, "svccaptions"},  // 31
    {CaptureServiceGuid, "svccapture"},  // 32
    {CaptureServiceGuid2, "svccapture"},  // 33
    {CaptureServiceGuid3, "svccapture"},  // 34
    {CaptureServiceGuid4, "svccapture"},  // 35
    {GpuServiceGuid, "svcgpu"},  // 36
    {GpuServiceGuid2, "svcgpu"},  // 37
    {GpuServiceGuid3, "svcgpu"},  // 38
    {GpuServiceGuid4, "svcgpu"},  // 39
    {KeyFrameServiceGuid, "svckeyframe"},  // 40
    {ImageDecoderServiceGuid, "svcimagedecoder"},  // 41
    {ImageDecoderServiceGuid2, "svcimagedecoder"},  // 42
    {ImageEncoderServiceGuid, "svcimageencoder"},  // 43
    {MediaInfoServiceGuid, "svcmediainfo"},  // 44
    {MediaInfoServiceGuid2, "svcmediainfo"},  // 45
    {MediaInfoServiceGuid3, "svcmediainfo"},  // 46
    {MediaInfoServiceGuid4, "svcmediainfo"},  // 47
    {MediaInfoServiceGuid5, "svcmediainfo"},  // 48
    {OutputServiceGuid, "svcoutput"},  // 49
    {OutputServiceGuid2, "svcoutput"},  // 50
    {OutputServiceGuid3, "svcoutput"},  // 51
    {OutputServiceGuid, "svcoutput"},  // 52
    {OutputServiceGuid4, "svcoutput"},  // 53
    {OfxHostServiceGuid, "svcofxhost"},  // 54
    {ProxyServiceGuid, "svcproxy"},  // 55
    {ProxyServiceGuid2, "svcproxy"},  // 56
    {SourceProcServiceGuid, "svcsourceproc"},  // 57
    {SourceProcServiceGuid2, "svcsourceproc"},  // 58
    {RecorderServiceGuid, "svcrecorder"},  // 59
    {RecorderServiceGuid2, "svcrecorder"},  // 60
    {RecorderServiceGuid3, "svcrecorder"},  // 61
    {RecorderServiceGuid4, "svcrecorder"},  // 62
    {SubtitlesServiceGuid, "svcsubtitles"},  // 63
    {EffectsServiceGuid, "svceffects"},  // 64
    {EffectsServiceGuid2, "svceffects"},  // 65
    {EffectsServiceGuid3, "svceffects"},  // 66
    {EffectsServiceGuid4, "svceffects"},  // 67
    {EffectsServiceGuid5, "svceffects"},  // 68
    {SvgServiceGuid, "svcsvg"},  // 69
    {SvgServiceGuid2, "svcsvg"},  // 70
    {SvgServiceGuid3, "svcsvg"},  // 71
    {SvgServiceGuid4, "svcsvg"},  // 72
    {SvgServiceGuid5, "svcsvg"},  // 73
    {SvgServiceGuid6, "svcsvg"},  // 74
    {SvgServiceGuid7, "svcsvg"},  // 75
    {ThumbnailServiceGuid, "svcthumbnail"},  // 76
    {ThumbnailServiceGuid2, "svcthumbnail"},  // 77
    {VideoAnalysisServiceGuid, "svcvideoanalysis"},  // 78
    {VideoAnalysisServiceGuid2, "svcvideoanalysis"},  // 79
    {VideoAnalysisServiceGuid3, "svcvideoanalysis"},  // 80
    {VideoAnalysisServiceGuid4, "svcvideoanalysis"},  // 81
    {VideoAnalysisServiceGuid5, "svcvideoanalysis"},  // 82
    {VisualServiceGuid, "svcvisual"},  // 83
    {BgCacheServiceGuid, "svcbgcache"},  // 84
    {BgCacheServiceGuid2, "svcbgcache"},  // 85
    {BgCacheServiceGuid3, "svcbgcache"},  // 86
    {InterpolationServiceGuid, "svcinterpolation"},  // 87
    {MediaUtilServiceGuid, "svcmediautil"},  // 88
    {MediaUtilServiceGuid2, "svcmediautil"},  // 89
    {SegmentationServiceGuid, "svcsegmentation"},  // 90
    {SegmentationServiceGuid2, "svcsegmentation"},  // 91
    {ObjectRemovalServiceGuid, "svcobjectremoval"},  // 92
    {AudioPluginsServiceGuid, "svcaudioplugins"},  // 93
    {ScopesServiceGuid, "svcscopes"},  // 94
    {RealTimeServiceGuid, "svcrealtime"},  // 95
    {RealTimeServiceGuid2, "svcrealtime"},  // 96
    {BlendServiceGuid, "svcblend"},  // 97
    {BlendServiceGuid2, "svcblend"},  // 98
    {VideoAnalysisSceneCutGuid, "svcvideoanalysis"},  // 99
};

}  // namespace service
