-- Animation component definitions and metadata, run by
-- appAnimDataScriptRunTest.cpp.
local check = ScriptChecks("anim data")

local function near(a, b) return a - b < 1e-6 and b - a < 1e-6 end

local function keys(record)
	local out = {}
	for i, c in ipairs(record) do
		out[i] = c.key .. (c.after and "+" or "")
	end
	return table.concat(out, " ")
end

local function run()
	check(select("#", ReloadAnimComponentDefs({
		Look = {class = "AnimIKLookAt", label = "AimIK", pivot_bone = "head", max_horizontal_angle = 5400,
			max_vertical_angle = 600, max_angular_speed = 10800, pivot_parents = 3.7},
		Legs = {class = "AnimIKLimbAdjust", label = "Feet", adjust_root_to_reach_targets = true,
			adjust_root_axis = point(0, 0, -1000), max_target_speed = 500.9,
			Limbs = {{fit_bone = "lfoot", joint_bone = "lknee", top_bone = "lthigh"}, {fit_bone = "rfoot"}, "end", {}}},
		NoClass = {label = "x"},
		Other = {class = "Something"},
	})) == 0, "returns nothing")

	local look = NativeAnimDef("Look")
	check(look and look.class == "AnimIKLookAt" and look.label == "AimIK", "look-at made")
	check(look.pivot == "head" and look.aim == "head", "the aim bone defaults to the pivot")
	local v = look.values
	check(v[1] == -1 and v[2] == 0 and v[3] == 0 and v[4] == 0 and v[5] == -1 and v[6] == 0, "default aims")
	check(near(v[7], 5400 * 0.0002908882086657216) and near(v[8], 10800 * 0.0002908882086657216), "radians")
	check(look.parents == 3 and look.snap == false, "parents rounded down, snap nil reads false")
	local legs = NativeAnimDef("Legs")
	check(legs.class == "AnimIKLimbAdjust" and legs.limbs == 2 and legs.root == true, "limbs up to a non-table")
	check(near(legs.speed, 0.5), "speed in whole mm/s: " .. tostring(legs.speed))
	check(NativeAnimDef("NoClass") == nil and NativeAnimDef("Other") == nil, "no class, no definition")

	local meta = {Soldier = {
		idle = {id = "i", group = "g", AnimComponents = {{AnimComponent = "Look"}, {AnimComponent = "Missing"},
			{AnimComponent = "Legs", BlendAfterChannel = true}, 5, {AnimComponent = "Look"}}},
		walk = {},
	}}
	LoadAnimMetaData(meta)
	local idle = NativeAnimMeta("Soldier.idle")
	check(idle and idle.id == "i" and idle.group == "g", "record made")
	check(keys(idle) == "Look Legs+", "a missing definition dropped, the array ends at 5: " .. keys(idle))
	check(NativeAnimMeta("Soldier.walk") == nil, "no AnimComponents, no record")
	LoadAnimMetaData(meta)
	check(keys(NativeAnimMeta("Soldier.idle")) == "Look Legs+ Look Legs+", "loading appends")
	ClearAnimMetaData()
	LoadAnimMetaData(meta)
	check(keys(NativeAnimMeta("Soldier.idle")) == "Look Legs+", "cleared first")

	-- A reload re-reads in place; the record sees it. The kind stays, and a
	-- definition left out keeps its fields with an empty label.
	ReloadAnimComponentDefs({Look = {class = "AnimIKLimbAdjust", pivot_bone = "neck"}})
	idle = NativeAnimMeta("Soldier.idle")
	check(idle[1].class == "AnimIKLookAt" and idle[1].pivot == "neck" and idle[1].label == "", "re-read in place")
	legs = NativeAnimDef("Legs")
	check(legs.label == "" and legs.limbs == 2, "kept fields, empty label")
	ReloadAnimComponentDefs(5)
	check(NativeAnimDef("Legs").limbs == 2, "not a table: nothing")
end

RunChecksOnAutorun(run, "anim data ok")
