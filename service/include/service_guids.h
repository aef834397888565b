// Service keys of the built-in module table, as hosts pass them to GetService.
// Keys are compared byte for byte: a lower-case key must be requested in lower case.
#ifndef SERVICE_GUIDS_H_
#define SERVICE_GUIDS_H_

namespace service {

inline constexpr const char* PlaybackServiceGuid = "6C2AE12D-548F-427A-B2C2-663E9E0CFC89";
inline constexpr const char* PlaybackServiceGuid2 = "0F6C5B78-46DB-45D4-BC1A-06A0EEE1B9A5";
inline constexpr const char* PlaybackServiceGuid3 = "85FBFFCD-F544-4150-BE7F-B84367A1141E";
inline constexpr const char* PlaybackServiceGuid4 = "89E249CC-26DA-4DBA-99BB-0753F3814FDC";
inline constexpr const char* PlaybackServiceGuid5 = "4823AA93-EA91-43E0-9C97-987029AA5090";
inline constexpr const char* PlaybackServiceGuid6 = "27CCA914-D117-4162-B7CC-BB06B1C6B77D";
inline constexpr const char* PlaybackServiceGuid7 = "5C1B2876-9F46-4A9E-A939-62E7C86ED451";
inline constexpr const char* PlaybackServiceGuid8 = "C96D185C-28E0-4DCA-8A31-E3D8528B60CA";
inline constexpr const char* PlaybackServiceGuid9 = "2084E96A-5D21-4113-B2CB-DFBC29798E7E";
inline constexpr const char* PlaybackServiceGuid10 = "8C548810-75EE-4CB2-92F3-81306E7E4AF5";
inline constexpr const char* PlaybackServiceGuid11 = "20DC89FB-2D0B-4294-95E0-E98BC82A2422";
inline constexpr const char* PlaybackServiceGuid12 = "E4FA96B9-5793-4DA8-A98F-43B60202646A";
inline constexpr const char* PlaybackServiceGuid13 = "DC0B0BE6-05F3-4EF6-8E90-74D5284C92A0";
inline constexpr const char* PlaybackServiceGuid14 = "B076DF31-1C9E-4581-A423-1451847A7C75";
inline constexpr const char* PlaybackServiceGuid15 = "C3C9D26B-107C-406A-8937-69499760953E";
inline constexpr const char* PlaybackServiceGuid16 = "1948BE41-3943-4466-B49B-3776AA6DA613";
inline constexpr const char* EngineServiceGuid = "7B571D44-475C-4507-B1A9-9E822EF88F57";
inline constexpr const char* DecoderServiceGuid = "7DD1D2B5-C481-42DF-9586-8DFC3FB44DB2";
inline constexpr const char* DecoderServiceGuid2 = "93E3F52D-FA49-412E-9E19-FBA9DC7F9887";
inline constexpr const char* DecoderServiceGuid3 = "04F576AE-C58A-47C4-A1A1-FAB483A00AD0";
inline constexpr const char* DecoderServiceGuid4 = "4be625a8-c54d-45ad-a4a5-634ce188fc6e";
inline constexpr const char* EncoderServiceGuid = "AE69707B-826F-42EF-9F05-7CF91EFA568A";
inline constexpr const char* EncoderServiceGuid2 = "6F49A724-E78F-4C9D-93F9-E1472CBEFDDE";
inline constexpr const char* AlphaVideoServiceGuid = "641B57BC-E93D-4AD1-9316-554AE40E083D";
inline constexpr const char* AudioAnalysisServiceGuid = "498EF87A-29B8-471E-9227-F5D01BBD99B1";
inline constexpr const char* AudioProcServiceGuid = "D756D3F0-C54B-4C41-8E4C-0681B31A8735";
inline constexpr const char* CacheServiceGuid = "36840FBE-4D1E-4DB7-98AC-C6BBF75FDDDD";
inline constexpr const char* CacheServiceGuid2 = "B0FCD10C-C6F0-40D9-A6EB-DE1B6E0203E5";
inline constexpr const char* CacheServiceGuid3 = "5FD28BB6-0770-48C1-942D-E5F0535E5708";
inline constexpr const char* CacheServiceGuid4 = "A4E0CE51-2F7D-40B6-A382-D63A8C04E867";
inline constexpr const char* CaptionsServiceGuid = "7BAAD745-71D8-43CC-B9AB-C3A842B04C87";
inline constexpr const char* CaptionsServiceGuid2 = "E8E29D08-B0DA-41CF-BD6C-7DAF22136D68";
inline constexpr const char* CaptureServiceGuid = "F816D2F6-72BA-40E8-862B-675C9EE0BC14";
inline constexpr const char* CaptureServiceGuid2 = "62EA90C7-41D0-4997-9947-9DE0A80DA869";
inline constexpr const char* CaptureServiceGuid3 = "929ED849-56E9-44A2-81A7-CD3CD428DD9F";
inline constexpr const char* CaptureServiceGuid4 = "2661691C-6D7A-4150-86FE-AF75BD2324E0";
inline constexpr const char* GpuServiceGuid = "B2F4BC13-7963-495C-AF5C-E84308D24F70";
inline constexpr const char* GpuServiceGuid2 = "E9B4580A-546C-479F-89BB-3C6056549B12";
inline constexpr const char* GpuServiceGuid3 = "91AC5016-50E7-422A-AEE8-C54F38050A53";
inline constexpr const char* GpuServiceGuid4 = "F55CDBCC-E1E5-4B1E-8577-8F42350F338E";
inline constexpr const char* KeyFrameServiceGuid = "F8A12DCF-F29C-437E-9FC1-57780F3453D8";
inline constexpr const char* ImageDecoderServiceGuid = "2CBD4137-54F5-4E6A-89B6-6500D3849976";
inline constexpr const char* ImageDecoderServiceGuid2 = "6AC924FB-A9CC-4B0A-8D22-D2311778FD05";
inline constexpr const char* ImageEncoderServiceGuid = "CC918773-259D-4C9A-93CF-8112784A2D62";
inline constexpr const char* MediaInfoServiceGuid = "B76A0706-FEB5-42CC-8655-A4270AC9F2C4";
inline constexpr const char* MediaInfoServiceGuid2 = "C62B56D4-FA57-4B93-B660-14E9A228D1D4";
inline constexpr const char* MediaInfoServiceGuid3 = "93054BFD-F22F-4391-AA0F-130DB84DE033";
inline constexpr const char* MediaInfoServiceGuid4 = "A54EFF93-F29B-4174-BA00-B78859BFEEB3";
inline constexpr const char* MediaInfoServiceGuid5 = "81E65030-6B32-41E6-97D0-885E83C4E45B";
inline constexpr const char* OutputServiceGuid = "B6A692EA-7BEB-42DA-B0EF-8CD3B5CD8504";
inline constexpr const char* OutputServiceGuid2 = "ACD2B157-BCA0-4BCB-8B47-9D709BC24719";
inline constexpr const char* OutputServiceGuid3 = "7128406C-9D62-46F6-997A-08E99C09E40E";
inline constexpr const char* OutputServiceGuid4 = "EE84C877-2633-4AE1-8AD7-A4DC83ECAF37";
inline constexpr const char* OfxHostServiceGuid = "7DF659A1-B4F8-4A95-971D-388CF6D94451";
inline constexpr const char* ProxyServiceGuid = "54D30CDD-3F43-46A8-B36E-59B85B6A168B";
inline constexpr const char* ProxyServiceGuid2 = "ac64e7b6-aa23-4d2a-83e9-2a8d9f662394";
inline constexpr const char* SourceProcServiceGuid = "8F63BEA2-F3D3-45DE-8ED7-3FA67C8FDF40";
inline constexpr const char* SourceProcServiceGuid2 = "C1C3BB8F-53B7-4AC0-879E-AFAD0D29E14A";
inline constexpr const char* RecorderServiceGuid = "ED6B3106-6548-46B2-88F7-86F43A50FA58";
inline constexpr const char* RecorderServiceGuid2 = "81BA9AF1-136D-4764-BA55-5B06F602A1C3";
inline constexpr const char* RecorderServiceGuid3 = "FEA556DE-9459-48EA-9CF2-375DDAB4D144";
inline constexpr const char* RecorderServiceGuid4 = "418731D4-ECB4-4E30-9AAF-3AB0F0CBD34E";
inline constexpr const char* SubtitlesServiceGuid = "160507C3-61BC-4B0E-9701-C99C7F311F9E";
inline constexpr const char* EffectsServiceGuid = "8DEBE86A-E269-4586-8B69-394EF422048C";
inline constexpr const char* EffectsServiceGuid2 = "B51F675B-D52F-4B54-AACB-BD2ED37965AD";
inline constexpr const char* EffectsServiceGuid3 = "6DAC2A11-EAE9-4A60-8107-AA767EA221AA";
inline constexpr const char* EffectsServiceGuid4 = "679906C1-F551-4848-BDCE-35310038DFE5";
inline constexpr const char* EffectsServiceGuid5 = "A2ED52D5-EA8D-4D2C-AA04-DBD08F0BD940";
inline constexpr const char* SvgServiceGuid = "4497129B-F421-4692-9665-4F58B24569A3";
inline constexpr const char* SvgServiceGuid2 = "FC2E8B20-204E-44CC-89AC-6B630A803B8D";
inline constexpr const char* SvgServiceGuid3 = "B97644BF-ECA1-4266-9E4B-10697852F9D7";
inline constexpr const char* SvgServiceGuid4 = "16D88375-C01A-4AFE-AECA-D8D3EB7F830D";
inline constexpr const char* SvgServiceGuid5 = "523413B9-A8BF-4CCE-845A-61BD94AE5935";
inline constexpr const char* SvgServiceGuid6 = "98ECBC80-74BE-446C-B022-142D327770A2";
inline constexpr const char* SvgServiceGuid7 = "F967A2D5-2161-4528-A6B8-C5F17E44DDE5";
inline constexpr const char* ThumbnailServiceGuid = "1BB7413F-1877-4F10-A441-6BD5DBFB2B6A";
inline constexpr const char* ThumbnailServiceGuid2 = "2CCDF834-B833-42BD-B9D4-4DC06ECC52C8";
inline constexpr const char* VideoAnalysisServiceGuid = "DAEE599D-AF70-444B-9153-00F566B6B958";
inline constexpr const char* VideoAnalysisServiceGuid2 = "2796B43C-E142-4FFE-8829-AA7669CA9201";
inline constexpr const char* VideoAnalysisServiceGuid3 = "54B62C34-7566-4E8A-AD0A-8AA6D935DB4A";
inline constexpr const char* VideoAnalysisServiceGuid4 = "541E0ADF-A865-4219-BDE5-CDAD8E938D13";
inline constexpr const char* VideoAnalysisServiceGuid5 = "3aa06465-9c77-4a1b-9e89-9f562f31f6ee";
inline constexpr const char* VisualServiceGuid = "C909485F-16C1-490B-B587-A66F855F076F";
inline constexpr const char* BgCacheServiceGuid = "EACBF7A4-E6F1-42BE-AC8C-7C3DF8E95191";
inline constexpr const char* BgCacheServiceGuid2 = "9775B3F0-0AD9-441A-8B1C-4AC569ED6C6D";
inline constexpr const char* BgCacheServiceGuid3 = "3BD75929-2E46-4A17-B71C-63B8FDD4B3CE";
inline constexpr const char* InterpolationServiceGuid = "ACF50642-24AA-4F0B-8289-61F8D6F98ED1";
inline constexpr const char* MediaUtilServiceGuid = "CE71040B-4DA7-4105-BC0D-0DD384855997";
inline constexpr const char* MediaUtilServiceGuid2 = "E0A24295-6AD3-4345-B155-0E3FEA0FA3C9";
inline constexpr const char* SegmentationServiceGuid = "34A3B9EE-BA1F-4ED3-9503-412C73FCA48A";
inline constexpr const char* SegmentationServiceGuid2 = "0DE58736-813B-49D2-B88E-CFFE15A95B76";
inline constexpr const char* ObjectRemovalServiceGuid = "EB74197B-79A3-48C8-B6C9-EB05885ADCFC";
inline constexpr const char* AudioPluginsServiceGuid = "120C6DF2-EB65-4199-8E74-3DC82B062E01";
inline constexpr const char* ScopesServiceGuid = "D985B980-BCE6-4493-B732-25A69089BC67";
inline constexpr const char* RealTimeServiceGuid = "290AE092-2DA6-4E42-AB52-BC27B2909CF4";
inline constexpr const char* RealTimeServiceGuid2 = "C6188E91-7D87-4840-80C5-246BC28C88C4";
inline constexpr const char* BlendServiceGuid = "8AEB1686-F87B-4F00-83CE-6134299BF470";
inline constexpr const char* BlendServiceGuid2 = "76403D1D-4C53-4F96-945B-957C5EE29AD7";
inline constexpr const char* VideoAnalysisSceneCutGuid = "SceneCut";

}  // namespace service

#endif  // SERVICE_GUIDS_H_
