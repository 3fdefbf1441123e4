// The "FrameParams" constant buffer (b1) every frame-lit shader reads. The
// sky's program declares it for the whole frame: the engine lays the
// uploaded block out as this declaration says, member by member, so every
// member sits at the offset of the engine's packed block. Members the
// packed block holds at offsets no vector can take here are declared as
// padding, and shaders do not see them; the rain occlusion matrix is
// declared as scalars instead, which the engine fills from the block's
// bytes at their offsets (WorldToRainOcclusion below).
#ifndef FRAME_PARAMS_FXH
#define FRAME_PARAMS_FXH

cbuffer FrameParams : register(b1)
{
	float3 Gamma;
	float BaseColorDesat;
	float3 SunDirWorld;
	float SkyObjectEnvIntensity;
	float3 SkySunDirWorld;
	float SkyObjectSunIntensity;
	float3 SunDirWorldShadow;
	float ShadowmapRange;
	float3 SunDiffuseColor;
	float SunIntensity;
	float3 MieCoefs;
	float MieSH;
	float3 RayCoefs;
	float RaySH;
	float MieMC;
	float SkyExp;
	int EnvMapsMipCount;
	float LMParticleExposure;
	float LMExtEnvExposure;
	float LMIntEnvExposure;
	float SunAngularRadius;
	float LightShadowsStrength;
	float4 EnvDiffuseSH[18];
	float3 FogColor;
	float FogGlobalDensity;
	float FogHeightFalloff;
	float FogStart;
	float FogDensityAtCamera;
	float FogExpDensityAtCamera;
	float2 ClusterViewport;
	float2 ClusterParams;
	float3 ClusterSlices;
	float EmissiveBoost;
	float3 MainCameraWorldPos;
	float ReflectionPeakLuminance;
	float2 DepthLinearization;
	float FrustumNearZ;
	float FrustumFarZ;
	uint2 AnimTimeMS;
	float GameTime;
	float AnimTime;
	float3 CursorPos;
	float SunPeakLuminance;
	float3 IceColor;
	float IceStrength;
	float4 SnowData;
	float3 SnowColor;
	float AOLowerLimit;
	float4 GameSpecificData;
	float4 ConstructionStageColors[3];
	float3 TerrainWaterColor;
	float TerrainWaterAbsorptionCoef;
	float TerrainWaterMinimumDepth;
	int TerrainNodeSize;
	int TerrainTreeSize;
	float TerrainScale;
	float TerrainRoadmapOffset;
	float TerrainTexturesScale;
	int TerrainChunkSizeInPixels;
	float TerrainHeightScale;
	float2 WindScale;
	float2 WindPerturbScale;
	float2 WindGrassScale;
	float2 WindGrassSideScale;
	float2 WindGrassSidePhase;
	float2 WindGrassNoiseScale;
	float2 WindGrassNoiseGranularity;
	float2 WindGrassNoiseAnimTime;
	float2 WindTimeScale;
	float2 WindRadialTimeScale;
	float2 WindRadialPerturbScale;
	float2 WindPhaseShift;
	float2 WindRadialPhaseShift;
	float2 WindTreeFrequencyScale;
	float2 WindGrassSideAnimTime;
	float2 WindMapSlice;
	float2 WindGrassSideShuffle;
	float2 __wind_padding_;
	float TerrainDistortedMinNormalRange;
	float TerrainDistortedMaxNormalRange;
	float RainLightingContrast;
	float RipplesScale;
	float3 EnvDiffuseColor;
	float EnvDiffuseMultiplier;
	float3 EnvSpecularColor;
	float EnvSpecularMultiplier;
	float ParticleBlendExposure;
	// HeatHazeColorization: 12 bytes at 916: padding, no vector may start there
	float Pad0;
	float Pad1;
	float Pad2;
	float HeatHazeHeightFalloff;
	float HeatHazeIntensity;
	float HeatHazeSpeed;
	float HeatHazeSize;
	float HeatHazeStartDistance;
	// WorldToRainOcclusionMap (64 bytes at 948, where no vector may start):
	// its rows as scalars, which the engine's block fills at their offsets.
	float RainOcclusion00, RainOcclusion01, RainOcclusion02, RainOcclusion03;
	float RainOcclusion10, RainOcclusion11, RainOcclusion12, RainOcclusion13;
	float RainOcclusion20, RainOcclusion21, RainOcclusion22, RainOcclusion23;
	float RainOcclusion30, RainOcclusion31, RainOcclusion32, RainOcclusion33;
	float SnowLowerBound;
	float SnowUpperBound;
	float SnowBaseFreq;
	float SnowRoughness;
	// FrostHeatGridScale: 8 bytes at 1028: padding, no vector may start there
	float Pad19;
	float Pad20;
	float FrostHeatValueOffset;
	float FrostRoughness;
	// FrostColor: 12 bytes at 1044: padding, no vector may start there
	float Pad21;
	float Pad22;
	float Pad23;
	float FrostMetallic;
	// FrostCurveX: 32 bytes at 1060: padding, no vector may start there
	float Pad24;
	float Pad25;
	float Pad26;
	float Pad27;
	float Pad28;
	float Pad29;
	float Pad30;
	float Pad31;
	// FrostCurveY: 32 bytes at 1092: padding, no vector may start there
	float Pad32;
	float Pad33;
	float Pad34;
	float Pad35;
	float Pad36;
	float Pad37;
	float Pad38;
	float Pad39;
	int FrostNoiseIterations;
	float FrostNoiseBaseFreq;
	float FrostNoisePersistance;
	float FrostNoiseLastAmp;
	float FrostNoiseLastFreq;
	int HasLightShadows;
	int ColorGradingColorimetry;
	float TranslucencyDesaturate;
	float TranslucencySunDirDistort;
	float TranslucencySunFalloff;
	float TranslucencySunScale;
	float TranslucencyAmbientScale;
	float TranslucencyScale;
	float TranslucencyBaseLuminance;
	float TranslucencyBaseK;
	float TranslucencyReduceK;
	float MotionVectorAlphaCutoff;
	float PostProcMotionReactivity;
	float UIMotionReactivity;
	float FrostHighFreqAmplitude;
	// SentinelPad: 16 bytes at 1204: padding, no vector may start there
	float Pad40;
	float Pad41;
	float Pad42;
	float Pad43;
};

// World positions to the rain occlusion map's texture space (u, v and the
// map's depth, over w).
float4x4 WorldToRainOcclusion()
{
	return float4x4(RainOcclusion00, RainOcclusion01, RainOcclusion02, RainOcclusion03,
					RainOcclusion10, RainOcclusion11, RainOcclusion12, RainOcclusion13,
					RainOcclusion20, RainOcclusion21, RainOcclusion22, RainOcclusion23,
					RainOcclusion30, RainOcclusion31, RainOcclusion32, RainOcclusion33);
}

#endif
