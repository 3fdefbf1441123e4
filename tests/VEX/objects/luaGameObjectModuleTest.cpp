// The object script module's frame: its tables and their registration, the
// stand-ins of the bindings still to come, placing and destroying objects
// from scripts, and the script table that follows an object given new
// components.
#include "VEX/objects/luaGameObject.h"

#include <gtest/gtest.h>

#include <string>

#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;
using test::ObjectScriptTest;

// Joins the names with single spaces so that a whole table can be compared as one string. The
// table has to end with a row whose name is null, since nothing else stops the loop.
std::string Names(const LuaFuncRow* row)
{
	std::string names;
	// The separator goes in front of a name and is left out while the result is still empty, so
	// there is no leading or trailing space.
	for (; row->name; ++row)
		names += (names.empty() ? "" : " ") + std::string(row->name);
	return names;
}

// Counts the rows before the one with a null name; that end row is not included.
int Count(const LuaConstRow* row)
{
	int n = 0;
	for (; row->name; ++row)
		++n;
	return n;
}

// Comparing joined strings makes the test sensitive to order as well as content: a row that is
// added, dropped, renamed or moved changes the string.
TEST(ObjectModuleTables, HoldTheScriptVocabularyInOrder)
{
	// The literals are glued together by the compiler, so each one but the last has to end in a
	// space. A forgotten space would fuse two names and fail the comparison.
	EXPECT_EQ(Names(ObjectGlobalTable),
		"__PlaceObject __DestroyObject IsValid IsOutsider AnyValid AllValid PlaceAndInitBin PlaceAndInit4 "
		"PlaceAndInit_v2 PlaceAndInit_v3 PlaceAndInit_v4 __DumpObjPropsForSave GetEntityStepVector "
		"GetEntitySpotPos GetEntitySpotData GetEntityWindParams SetEntityWindParams IsEntityAnimLooping "
		"EntitySpotCacheClear MortonXYPosCompare ObjectCompare FindNearestObject GetClassEnumFlags "
		"GetClassGameFlags GetClassClassFlags GetClassComponentFlags ObjectHierarchyBBox "
		"ObjectHierarchyBSphere ForEachSurface PlaneFromHeight ColorizationMaterialsCount _GetCustomData "
		"_SetCustomData _GetCustomString _SetCustomString");
	// These rows are reachable both as globals and as object methods, which the registration test
	// checks with GetTopmostParent. They are listed once, here, and not again among the methods.
	EXPECT_EQ(Names(EntityQueryTable),
		"IsValidZ GetEntityAnimName GetEntityBBox GetEntitySurfacesBBox IntersectBBox GetObjectBBox "
		"GetObjectsBBox CollisionAdjustObject GetTopmostParent IsValidPos SetDebugObj HasSpot HasState "
		"HasFov GetNumStates EnumValidStates GetSpotAnnotation HasSpotIdx GetSpotName GetSpotScale "
		"GetEntitySpotAngle GetEntitySpotScale GetAllSpots GetSpotBone IsStaticAnim GetSurfacesRadius "
		"GetSurfacesRadius2D GetMaxSurfacesRadius2D HasAnySurfaces HasAllSurfaces HasColliders "
		"GetSurfacesMask GetStates GetAnimMasks GetRandomSpot GetFreeSpot GetSpotRange GetSpotBeginIndex "
		"GetSpotEndIndex GetSpotsType GetAnimDuration GetStepLength GetStepAxisAngle GetStepAngle "
		"GetAnimCompensate IsParticleSystemEternal IsParticleSystemVanishing GetParticleSystemDuration "
		"SetImportantParticles LoadPersistFlagTables ObjEssentialCheck HideObjectsByDetailClass");
	// A binding that does nothing yet still needs its row: GetForcedLOD and SetSatGamma are listed
	// although they return no values.
	EXPECT_EQ(Names(ObjectMethodTable),
		"Clone ChangeClass GetGameFlags SetGameFlags SetHierarchyGameFlags ClearGameFlags "
		"ClearHierarchyGameFlags GetEnumFlags SetEnumFlags SetHierarchyEnumFlags ClearEnumFlags "
		"ClearHierarchyEnumFlags RestoreHierarchyEnumFlags RestoreSurfaceEnumFlags GetClassFlags "
		"GetComponentFlags AddComponentFlags GetEntity SetCollectionIndex GetCollectionIndex "
		"GetCollectionRelation GetPos GetPosXYZ GetZ GetVisualPosPrecise GetVisualPos GetVisualPosXYZ "
		"GetVisualPos2D GetVisualZ SetPos SetPosAngle SetInvalidZ ClearCachedZ SetGravity GetGravity "
		"GetGravityFallTime GetGravityAngleTime GetGravityHeightTime SetAcceleration GetAcceleration "
		"GetAccelerationAndTime GetAccelerationAndStartSpeed GetAccelerationAndFinalSpeed "
		"GetFinalSpeedAndTime GetFinalPosAndTime SetCurvature GetCurvature GetCurvatureTime "
		"GetCurvatureAccelerationAndTime InvalidateSurfaces GetCurrentLOD SetLocationToObjSpot "
		"SetLocationToRandomObjSpot SetLocationToRandomObjStateSpot GetAngle GetAngleLocal GetVisualAngle "
		"GetVisualAngleLocal SetAngle GetAxis GetAxisXYZ GetAxisLocal GetVisualAxis GetVisualAxisLocal "
		"GetVisualAxisXYZ SetAxis SetAxisAngle InvertAxis RotateAxis SetOrientation GetOrientation "
		"GetVisualOrientation GetOrientationAngle GetVisualOrientationAngle SetPosAndNormalOrientation "
		"SnapToCamera Face Face3D Rotate GetFaceDir SetRollPitchYaw GetRollPitchYaw SetState GetState "
		"PlayState SetAnimMask HasAnimMask SetAnimBlendComponents SetStaticFrame GetScale GetVisualScale "
		"SetScale GetWorldScale GetVisualWorldScale SetSound SetSoundVolume StopSound GetSound SetSoundMute "
		"IsSoundMuted TimeFromAnimStart TimeToAnimEnd IsAnimEnd TimeToPhase TimeToPosInterpolationEnd "
		"TimeToAngleInterpolationEnd TimeToAxisInterpolationEnd TimeToInterpolationEnd StopInterpolation "
		"GetOpacity GetSIModulation SetOpacity SetSIModulation DestroyRenderObj Attach Detach SetAtSpot "
		"GetNumAttaches GetAttach GetAttachSpot GetAttachAtSpotIndex GetAttaches DestroyAttaches "
		"ForEachAttach CountAttaches CanAttach GetParent GetNearestSpot GetNearestSpotPlaneZ "
		"GetRandomSpotPos HasEntity GetSpotPos GetSpotPosXYZ GetSpotAxisAngle GetSpotAxisVec "
		"GetSpotAxisVecXYZ GetSpotAngle2D GetHeight GetRadius GetBSphere GetSurfacesBBox GetMaxRadius "
		"SetAttachOffset SetAttachAxis SetAttachAngle GetAttachOffset GetAttachAxis GetAttachAngle "
		"GetDestlock RemoveDestlock GetDestination DetachFromMap ChangeEntity IsSyncObject NetUpdateHash "
		"NetUpdateHashNoStack Random Setsort_priority Getsort_priority SetColorModifier GetColorModifier "
		"SetSatGamma GetSatGamma IsAnimated GetTerrainDistortedSupport GetDepositionSupported "
		"SetColorizationMaterial GetColorizationMaterial SetColor1 SetColor2 SetColor3 SetRoughness1 "
		"SetRoughness2 SetRoughness3 SetMetallic1 SetMetallic2 SetMetallic3 SetColorizationPaletteName "
		"GetColor1 GetColor2 GetColor3 GetRoughness1 GetRoughness2 GetRoughness3 GetMetallic1 GetMetallic2 "
		"GetMetallic3 GetColorizationPaletteName SetNoDepthTest SetContourOuterOcclude "
		"GetContourOuterOcclude SetContourOuterID GetContourOuterID InitTextureAnimation "
		"SetFrameAnimationSpeed GetFrameAnimationSpeed SetFrameAnimationPlaybackOrder "
		"GetFrameAnimationPlaybackOrder SetFrameAnimationPackedCurve GetFrameAnimationPackedCurve "
		"SetDepositionType SetDepositionScale SetDepositionAxis SetDepositionFadeStart SetDepositionFadeEnd "
		"SetDepositionFadeCurve SetDepositionAlphaStart SetDepositionAlphaEnd SetDepositionNoiseGamma "
		"SetDepositionNoiseFreq SetHairCustomParams GetDepositionType GetDepositionScale GetDepositionAxis "
		"GetDepositionFadeStart GetDepositionFadeEnd GetDepositionFadeCurve GetDepositionAlphaStart "
		"GetDepositionAlphaEnd GetDepositionNoiseGamma GetDepositionNoiseFreq GetAnimSpeedModifier "
		"SetAnimSpeedModifier GetParticlesName SetParticlesName GetSpotVisualPos GetSpotVisualRotation "
		"GetSpotVisualScale GetSpotLoc GetSpotLocXYZ GetSpotLocPos GetSpotLocPosXYZ GetRelativeAttachSpotLoc "
		"GetStepVector GetStepTime AngleToObject AngleToPoint VectorTo2D VectorTo GetVelocityVector "
		"GetVelocityVectorXYZ GetVelocity PredictPos GetDist GetVisualDist GetDist2D GetVisualDist2D "
		"IsCloser IsCloser2D IsEqualPos IsEqualPos2D IsEqualVisualPos IsEqualVisualPos2D GetMirrored "
		"SetMirrored GetWorldMirrored HasCustomData AddCustomData GetAnim GetAnimFlags IsAnimLooping "
		"IsAnimReversed GetAnimWeight GetAnimSpeed GetAnimPhase GetAnimDebug HasAnim FindAnimChannel SetAnim "
		"SetAnimWeight SetAnimSpeed SetAnimPhase SetRandAnimPhase ClearAnim ClearAnims IsCurrentAnim "
		"IsPointOverObject TestRay IntersectSegment IntersectParabola DistPointToOBB2D GetFrameMark "
		"SetSurfacesTerrainType RestoreTerrainTexture GetRelativePoint GetRelativePointXYZ GetRelativeBox "
		"GetLocalPoint GetLocalPointXYZ GetForwardVector ApplySurfaces GetAnimComponentIndexFromLabel "
		"SetAnimComponentTarget RemoveAnimComponentTarget GetAnimComponentTargetDirection StopEmitters "
		"HasParticles GetNumParticles HasRenderObject SetSkew SetSkewX SetSkewY GetSkew GetSkewX GetSkewY "
		"SetClipPlane GetClipPlane SetSpecialOrientation GetSpecialOrientation GetGroundOrientation "
		"SetGroundOrientation GetInstancingId SetInstancing SetRandomMapFlags GetRandomMapFlags GetForcedLOD "
		"SetForcedLOD SetUnderConstruction GetVisualStateHash IsAttachedToBone");
	// Constants are compared by number only, so a renamed or altered constant passes here. The
	// registration test below checks the values of a selection of them.
	EXPECT_EQ(Count(EntitySurfacesConstTable), 15);
	EXPECT_EQ(Count(ObjectConstTable), 129);
}

// Registers the class Crate for each test and keeps its index, through which tests change the
// class's flags and components before or between placements.
class ObjectModuleTest : public ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		crate = ScriptClass("Crate");
		Global("a"), Global("b"), Global("c"), Global("o"), Global("old"), Global("t");
	}
	uint16_t crate = 0;
};

TEST_F(ObjectModuleTest, RegistrationFillsTheTablesAndTheConstants)
{
	// The method cases below need a live object to be called on.
	ASSERT_EQ(test::RunIn(L, "o = Place('Crate', 0, 1000, 1000)"), "");
	// The values also pin the number conversion: EntitySurfaces.All arrives as -1, while
	// ColorPaletteWhitePoint stays positive with its top byte set, and the eye candy mask is wider
	// than 32 bits and must not be cut. Comparing GetTopmostParent with its method twin shows that
	// both names share one function.
	RunCases({
		{"check(EntitySurfaces.All == -1 and EntitySurfaces.ApplyToGrids == 1813 and EntitySurfaces.Walk == 4)", ""},
		{"check(const.StaticClassEnumFlags == 0xAB01 and const.InvalidState == 2047)", ""},
		{"check(const.gofDetailClassDefaultMask == 0 and const.gofDetailClassEyeCandy == 0xC0000000000000)", ""},
		{"check(const.efRoot == 0x1000000 and const.eChangeOnly == 0x10000 and const.pfhTime == 0x40)", ""},
		{"check(const.ColorPaletteWhitePoint == 0xFFC8C8C8 and const.Gravity == 9807)", ""},
		// Queries are globals and methods alike; methods are not globals.
		{"check(GetTopmostParent == g_CObjectFuncs.GetTopmostParent and rawget(_G, 'GetPos') == nil)", ""},
		// Bound to the shared function that does nothing.
		{"check(select('#', o:GetForcedLOD(1)) == 0 and select('#', o:SetForcedLOD(2)) == 0)", ""},
		{"check(select('#', o:SetSatGamma()) == 0 and select('#', SetDebugObj(o, 1)) == 0)", ""},
	});
}

TEST_F(ObjectModuleTest, PlaceObjectMakesRecordsOfValidClassesWithoutScriptObjects)
{
	// Marks Crate as a class with script objects, so that a placement would have a reason to call
	// CreateLuaObject. Without the flag, a count of zero would prove nothing.
	Class(crate)->m_classFlags = cfLuaObject;
	Global("CreateLuaObject");
	// The function only counts its calls, and the last case below expects the count to be 0 after
	// the placements.
	ASSERT_EQ(test::RunIn(L, "created = 0 function CreateLuaObject() created = created + 1 end"), "");
	Global("created");
	// Each pair is a script and the error it should report, with an empty string for none.
	// Failures hand back false, and the checks run in that same script, so an error is reported
	// without stopping it. The arguments are the class name, the component mask and then the
	// coordinates.
	RunCases({
		{"check(__PlaceObject(nil) == false)", "VEX::l_PlaceObject: Invalid Number of Arguments"},
		{"check(__PlaceObject() == false)", "VEX::l_PlaceObject: Invalid Number of Arguments"},
		{"check(__PlaceObject({}, 0) == false)", "VEX::l_PlaceObject: Expected string"},
		{"check(__PlaceObject('NoSuchClass', 0) == false)", "VEX::l_PlaceObject: pClass && pClass->IsValid()"},
		{"a = Place('Crate', 0)", ""},
		{"b = Place('Crate', 0, 1000, 2000)", ""},
		{"c = Place('Crate', nil)", ""}, // a trailing nil is not a missing argument
		{"o = Place('Crate', 2, 1000, 2000, 300)", ""},
		{"check(created == 0)", ""},
	});
	// No coordinates at all leave the object without a position, and a nil mask behaves the same
	// way for c.
	EXPECT_EQ(Obj("a")->GetPos(), ptInvalidPos);
	// With two coordinates the z is marked as invalid instead of becoming 0, which would be a real
	// height.
	EXPECT_EQ(Obj("b")->GetPos(), (MOR::Point{1000, 2000, MOR::nInvalidZ}));
	EXPECT_EQ(Obj("c")->GetPos(), ptInvalidPos);
	EXPECT_EQ(Obj("o")->GetPos(), (MOR::Point{1000, 2000, 300}));
	// The second argument of Place ends up as the component mask.
	EXPECT_EQ(Obj("o")->m_componentMask, 2u);
	EXPECT_EQ(Obj("o")->m_classIndex, crate);

	// The class's components come with every object; a class that is not
	// built (cleared) makes none.
	Class(crate)->m_componentFlags = 1u << ComponentBit::Attach;
	// The mask passed is 0, so the Attach bit found on the object can only come from the class.
	// Objects placed earlier are not looked at again.
	ASSERT_EQ(test::RunIn(L, "t = Place('Crate', 0)"), "");
	EXPECT_EQ(Obj("t")->m_componentMask, 1u << ComponentBit::Attach);
	// Bit 0 of the class's enum flags is what makes it valid here. Clearing it gives the same
	// error as a class name that does not exist.
	Class(crate)->m_enumFlags &= ~1u;
	RunCases({{"check(__PlaceObject('Crate', 0) == false)", "VEX::l_PlaceObject: pClass && pClass->IsValid()"}});
	// Put back so that Crate is a valid class again when the fixture is torn down.
	Class(crate)->m_enumFlags |= 1u;
}

// With several arguments the last one counts: __DestroyObject(a, b) removes b and leaves a alone.
TEST_F(ObjectModuleTest, DestroyObjectTakesTheLastArgumentsObjectAndIgnoresTheRest)
{
	ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 1000) b = Place('Crate', 0, 2000, 1000)"), "");
	// The first case passes nothing, a number, an empty table and a table with 5 under the key
	// true, where a script object keeps its handle; none of them is an error. The order matters,
	// as the check after each call shows which object went. Destroying a twice shows that a dead
	// object is accepted quietly.
	RunCases({
		{"__DestroyObject() __DestroyObject(5) __DestroyObject({}) __DestroyObject({[true] = 5})", ""},
		{"check(IsValid(a) and IsValid(b))", ""},
		{"__DestroyObject(a, b)", ""},
		{"check(IsValid(a) and not IsValid(b))", ""},
		{"__DestroyObject(a) __DestroyObject(a)", ""},
		{"check(not IsValid(a))", ""},
	});
}

// Adding a component replaces the native record, so the handle under the key true changes while
// the Lua table stays the same. __cobjectToCObject maps handles back to tables and has to follow
// the change.
TEST_F(ObjectModuleTest, AnObjectGivenComponentsKeepsItsScriptTable)
{
	// The scripts below pass these masks as plain numbers: 1 is Attach and 32 is Interpolation.
	constexpr uint32_t kAttach = 1u << ComponentBit::Attach, kInterp = 1u << ComponentBit::Interpolation;
	// Keeps the first handle in old, so that the later checks can tell whether it was replaced and
	// whether its map entry is gone.
	ASSERT_EQ(test::RunIn(L, "o = Place('Crate', 0, 1000, 1000) old = o[true]"), "");
	// Taken before the move and used afterwards just to ask whether the old record is still alive.
	GameObject* before = Obj("o");
	// Adding 0 must not move the record, so the handle stays equal to old. Adding 1 does move it:
	// the old handle loses its map entry and the new one leads to the same table o.
	// GetComponentFlags(2) is masked by its argument and gives 0, because only bit 0 is set.
	RunCases({
		{"o:AddComponentFlags(0)", ""},
		{"check(o[true] == old)", ""},
		{"o:AddComponentFlags(1)", ""},
		{"check(o[true] ~= old and __cobjectToCObject[old] == nil and __cobjectToCObject[o[true]] == o)", ""},
		{"check(o:GetComponentFlags() == 1 and o:GetComponentFlags(2) == 0)", ""},
		{"check(o:AddComponentFlags('x') == false)", "VEX::l_AddComponentFlags: Expected number"},
	});
	// The old record is dead after the move, so native code that holds a GameObject pointer across
	// AddComponentFlags has to fetch it again.
	EXPECT_FALSE(before->IsAlive());
	EXPECT_EQ(Obj("o")->m_componentMask, kAttach);

	// A table that __cobjectToCObject does not hold is relinked too: the
	// table the method was called on.
	ASSERT_EQ(test::RunIn(L, "t = setmetatable({[true] = o[true]}, Crate) old = t[true] __cobjectToCObject[old] = nil"),
			  "");
	// t shares its handle with o, and the map has no entry for it, so the table to relink cannot
	// be found there. The new entry must lead to t, and the old handle must not reappear.
	RunCases({
		{"t:AddComponentFlags(32)", ""},
		{"check(t[true] ~= old and __cobjectToCObject[t[true]] == t and __cobjectToCObject[old] == nil)", ""},
	});
	// New components are added to the existing ones: 1 | 32 = 33.
	EXPECT_EQ(Obj("t")->m_componentMask, kAttach | kInterp);
	// The position is carried over to the new record, including the z that was never given.
	EXPECT_EQ(Obj("t")->GetPos(), (MOR::Point{1000, 1000, MOR::nInvalidZ}));
}

} // namespace
