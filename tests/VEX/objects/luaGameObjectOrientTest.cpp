// How objects are turned, read from scripts: final, visual and local angles
// and axes, their argument errors, turns over time and objects hanging on a
// turned parent.
#include <gtest/gtest.h>

#include <string>

#include "VEX/objects/geObject.h"
#include "tests/VEX/objects/luaGameObjectTestSupport.h"

namespace {

using namespace VEX;

// Two objects of one class stand at the same spot so that one can be changed while the other
// serves as a plain neighbour or an attach. Angles count 21600 to a full turn, so 5400 is a
// quarter, and an axis is a vector of length 4096.
class ObjectOrientScriptTest : public test::ObjectScriptTest {
protected:
	void SetUp() override
	{
		ObjectScriptTest::SetUp();
		crate = ScriptClass("Crate");
		// Set before Place runs. Interpolation is there for the timed turns, Attach for hanging b
		// on a.
		Class(crate)->m_componentFlags = 1u << ComponentBit::Interpolation | 1u << ComponentBit::Attach;
		for (const char* name : {"a", "b"})
			Global(name);
		ASSERT_EQ(test::RunIn(L, "a = Place('Crate', 0, 1000, 2000, 0) b = Place('Crate', 0, 1000, 2000, 0)"), "");
	}
	uint16_t crate = 0;
};

TEST_F(ObjectOrientScriptTest, LocalAnglesAreSignedAndHalfATurnStaysPositive)
{
	// Values up to 10800 stay as they are and larger ones lose a full turn: 10801 - 21600 = -10799
	// and 21599 - 21600 = -1.
	struct Case {
		int16_t stored;
		int32_t local;
	} cases[] = {{0, 0}, {10799, 10799}, {10800, 10800}, {10801, -10799}, {21599, -1}};
	for (const Case& c : cases) {
		// Written straight to the field, so no setter can normalise the value before the getters
		// see it.
		Obj("a")->m_angle = c.stored;
		const std::string code = "check(a:GetAngle() == " + std::to_string(c.stored) + " and a:GetAngleLocal() == " +
								 std::to_string(c.local) + " and a:GetVisualAngleLocal() == " +
								 std::to_string(c.local) + " and a:GetVisualAngle() == " + std::to_string(c.stored) + ")";
		RunCases({{code.c_str(), ""}});
	}
}

TEST_F(ObjectOrientScriptTest, FinalAxesAreRenormalisedVisualOnesAreNot)
{
	GameObject* a = Obj("a");
	// With no direction left in the stored axis, the final readers give (4096, 0, 0) while the
	// visual ones hand out the zeros.
	a->m_axis[0] = a->m_axis[1] = a->m_axis[2] = 0;
	// The length is about 4216, so renormalising gives x of about 971. The bound of 16384 on the
	// squared length allows an error of roughly two units in 4096.
	Obj("b")->m_axis[0] = 1000; // (1000, 0, 4096) is longer than 4097
	RunCases({
		{"check(a:GetAxisLocal() == point(4096, 0, 0) and a:GetAxis() == point(4096, 0, 0))", ""},
		{"check(a:GetVisualAxisLocal() == point(0, 0, 0) and a:GetVisualAxis(0) == point(0, 0, 0))", ""},
		{"check(b:GetVisualAxis() == point(1000, 0, 4096))", ""},
		{"local p = b:GetAxisLocal() local x, y, z = p:xyz() "
		 "local e = x * x + z * z - 4096 * 4096 check(y == 0 and x > 900 and x < 1000 and e > -16384 and e < 16384)",
		 ""},
	});
}

TEST_F(ObjectOrientScriptTest, ArgumentErrorsAreReportedWithTheGroupNameAndAFallback)
{
	// The Local variants report under the plain name. The script goes on after a report, with
	// angle 0 or the upright axis as the result. GetAngle counts an explicit nil as an argument,
	// unlike GetVisualAngle.
	RunCases({
		{"check(a:GetVisualAngle('5') == 0)", "VEX::l_GetVisualAngle: Expected number"},
		{"check(a:GetVisualAngleLocal(1, 2) == 0)", "VEX::l_GetVisualAngle: Invalid Number of Arguments"},
		{"check(a:GetVisualAngle(nil) == 0)", ""}, // a trailing nil is dropped
		{"check(g_CObjectFuncs.GetAxis() == point(0, 0, 4096))", "VEX::l_GetAxis: Invalid Number of Arguments"},
		{"check(a:GetAngle(nil) == 0)", "VEX::l_GetAngle: Invalid Number of Arguments"},
		{"check(g_CObjectFuncs.GetAngleLocal({}) == 0)", "VEX::l_GetAngle: Expected luaGameObject"},
		{"check(a:GetAxisLocal(1) == point(0, 0, 4096))", "VEX::l_GetAxis: Invalid Number of Arguments"},
		{"check(a:GetVisualAxisLocal('x') == point(0, 0, 4096))", "VEX::l_GetVisualAxis: Expected number"},
	});
}

TEST_F(ObjectOrientScriptTest, TurnsOverTimeAreFinalAtOnceAndVisualAlongTheWay)
{
	GameObject* a = Obj("a");
	// The start comes from the object's own clock, the one to which the visual getters' offsets
	// are compared: offset 500 is half of the 1000 and gives 2700, and offsets outside the turn
	// give its end values.
	const int32_t now = a->GetObjectTime();
	a->SetAngle(5400, now, 1000);
	// The axis turn is added beside the angle turn and does not end it, as the halfway angle below
	// shows.
	a->SetAxis({4096, 0, 0}, now, 1000);
	RunCases({
		{"check(a:GetAngle() == 5400 and a:GetVisualAngle() == 0)", ""},
		{"check(a:GetVisualAngle(500) == 2700 and a:GetVisualAngleLocal(500) == 2700)", ""},
		{"check(a:GetVisualAngle(5000) == 5400 and a:GetVisualAngle(-500) == 0)", ""},
		{"check(a:GetAxis() == point(4096, 0, 0) and a:GetVisualAxis() == point(0, 0, 4096))", ""},
		{"check(a:GetVisualAxisLocal(5000) == point(4096, 0, 0))", ""},
	});
}

TEST_F(ObjectOrientScriptTest, AttachedObjectsTakeTheWorldTurnUnlessTheirOrientationIsLocked)
{
	// b keeps its own upright axis and angle 0, so whatever the world getters return beyond that
	// comes from a.
	GameObject *a = Obj("a"), *b = Obj("b");
	a->SetAxis({4096, 0, 0}, 0, 0);
	a->SetAngle(5400, 0, 0);
	Attach(a, {b});
	RunCases({
		{"check(b:GetAngle() == 5400 and b:GetVisualAngle() == 5400 and b:GetAngleLocal() == 0)", ""},
		{"check(b:GetAxis() == point(4096, 0, 0) and b:GetAxisLocal() == point(0, 0, 4096))", ""},
	});
	// Locked: its own angle and visual axis, but the world axis stays final.
	b->SetGameFlags(gofLockedOrientation);
	// 100 differs from b's old angle and from the parent's 5400, so a result of 100 can only be
	// b's own; adding the parent's turn would give 5500.
	b->m_angle = 100;
	RunCases({
		{"check(b:GetAngle() == 100 and b:GetVisualAngle() == 100)", ""},
		{"check(b:GetVisualAxis() == point(0, 0, 4096) and b:GetAxis() == point(4096, 0, 0))", ""},
	});
}

} // namespace
