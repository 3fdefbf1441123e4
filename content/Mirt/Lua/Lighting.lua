-- Light: the sun of the day clock in the late afternoon, its cascaded
-- shadows, the sky (the renderer makes it outside tool mode) and the lamps.
--
-- The lamps are point lights in the heads of the building's lamp posts
-- (Building.LampPositions, when the building lists them) or, without them, at
-- a few places of their own around the map's centre. Tool mode, which has no
-- sky, is lit by the same sun.
Lighting = {
	-- The day clock: minutes of the day at the start, and a game hour's
	-- length (ms): the afternoon stays for the whole game.
	StartMinutes = 18 * 60 + 15,
	MsPerHour = 3600000,
	-- The cascade map's side (texels) and how far its cascades reach (mm):
	-- from the opening view over the player's side, past the house.
	ShadowmapSize = 2048,
	ShadowRange = 90000,
	-- A lamp: warm white at full intensity, just under the post's head (3 m
	-- up when the building gives no height), lighting 8 m around.
	Lamp = { Color = 0xFFFFD9A8, HeadZ = 3000, UnderHead = 150, Size = 120, Radius = 8000 },
	-- Where lamps stand without the building's posts, from the map's centre.
	OwnLamps = { point(-9000, -9000), point(9000, -7000), point(-6000, 9000), point(8000, 9000) },
	Lamps = {},
}

DefineClass("PointLight", { flags = const.cfLight, components = const.cofComponentCustomData })

local kPointLightFlags = const.eLightTypePoint | const.elfInterior | const.elfExterior

-- A point light at pos (mm) of the colour word (intensity in the top byte),
-- its bulb `size` and reach `radius` (mm); extra light flags or'ed in.
function Lighting.PlacePointLight(pos, color, size, radius, flags)
	local light = PlaceObj("PointLight", pos)
	if not light then
		return nil
	end
	_SetCustomData(light, 0, color)
	_SetCustomData(light, 3, size)
	_SetCustomData(light, 4, radius)
	_SetCustomData(light, 9, kPointLightFlags | (flags or 0))
	return light
end

-- The fire's light: orange, flickering between its colour and a dimmer one.
function Lighting.PlaceFireLight(pos)
	local light = Lighting.PlacePointLight(pos, 0xFFFF9A40, 300, 7000, const.elfFlicker)
	if light then
		_SetCustomData(light, 1, 0xB0FF6A20) -- the colour the flicker dips to
		_SetCustomData(light, 5, 0) -- the flicker's period: 0 to 600 ms
		_SetCustomData(light, 6, 600)
	end
	return light
end

-- The lamps' places (mm, on the lamp heads): the building's posts, or our
-- own around the centre.
local function LampPlaces(map)
	local lamp, places = Lighting.Lamp, {}
	local heads = rawget(_G, "Building") and Building.LampPositions
	if type(heads) == "table" and #heads > 0 then
		for _, head in ipairs(heads) do
			local z = head:IsValidZ() and head:z() or terrain.GetHeight(head) + lamp.HeadZ
			-- Just under the head, in the glass.
			places[#places + 1] = point(head:x(), head:y(), z - lamp.UnderHead)
		end
		return places
	end
	local centre = point(map.Width * 300, map.Height * 300)
	for _, offset in ipairs(Lighting.OwnLamps) do
		local at = centre + offset
		places[#places + 1] = point(at:x(), at:y(), terrain.GetHeight(at) + lamp.HeadZ - lamp.UnderHead)
	end
	return places
end

function Lighting.Init()
	SetEngineVar("bt.", "ShadowmapSize", Lighting.ShadowmapSize)
	SetEngineVar("bt.", "Shadowmap", 1)
end

function Lighting.OnMapLoaded(map)
	SetSceneParam("UseTimeOfDay", 1)
	SetSceneParam("ShadowRange", Lighting.ShadowRange)
	SetTimeOfDay(Lighting.StartMinutes * 1000, Lighting.MsPerHour)
	Lighting.Lamps = {}
	local lamp = Lighting.Lamp
	for _, place in ipairs(LampPlaces(map)) do
		local light = Lighting.PlacePointLight(place, lamp.Color, lamp.Size, lamp.Radius)
		if light then
			Lighting.Lamps[#Lighting.Lamps + 1] = light
		end
	end
end

function Lighting.OnStart()
end

local function Brightness(color)
	return ((color >> 16) & 0xFF) + ((color >> 8) & 0xFF) + (color & 0xFF)
end

-- The colour word of the back buffer's pixel under a world point, or nil
-- when the point is not in view or no read-back came.
local function PixelUnder(pos)
	local front, pixel = GameToScreen(pos)
	if not front or pixel:x() < 0 or pixel:y() < 0 or pixel:x() >= 1280 or pixel:y() >= 720 then
		return nil
	end
	RequestPixel(pixel)
	for _ = 1, 200 do
		MirtWaitFrames(1)
		local value = ReturnPixel()
		if value then
			return value
		end
	end
end

-- The ground pixel under a lamp in view, with the lamp on and then off:
-- the pool of its light must show on the ground.
local function CheckLampLights(report)
	local eye = cameraTac.IsActive() and cameraTac.GetPosLookAt() or nil
	for _, light in ipairs(Lighting.Lamps) do
		local head = light:GetPos()
		-- The ground 1.5 m from the post's foot, along the axis nearest the
		-- way to the camera: the post cannot hide it.
		local dx, dy = eye and eye:x() - head:x() or 1, eye and eye:y() - head:y() or 0
		local beside = head + ((dx > dy and dx > -dy or dx < dy and dx < -dy)
			and point(dx > 0 and 1500 or -1500, 0, 0) or point(0, dy > 0 and 1500 or -1500, 0))
		local spot = point(beside:x(), beside:y(), terrain.GetHeight(beside))
		local on = PixelUnder(spot)
		if on then
			_SetCustomData(light, 0, 0)
			MirtWaitFrames(4)
			local off = PixelUnder(spot)
			_SetCustomData(light, 0, Lighting.Lamp.Color)
			MirtWaitFrames(4)
			on = PixelUnder(spot) or on
			report(off and Brightness(on) > Brightness(off) + 12,
				string.format("lamp lit: the ground under a lamp %08x on, %08x off", on, off or 0))
			return
		end
	end
	report(false, "lamp lit: no lamp's ground in view")
end

-- The ground just down-sun of a unit in view lies in the unit's shadow:
-- it must be less than half as bright as the ground as far up-sun of it.
local function CheckSunShadow(report)
	local azimuth = GetSunPos(Lighting.StartMinutes * 1000)
	for _, unit in ipairs(rawget(_G, "Units") and Units.All or {}) do
		-- Over the ground the sun's light travels a quarter turn from its
		-- azimuth (minutes of arc).
		local function Ground(angle)
			local at = RotateRadius(1200, azimuth + angle, unit:GetPos())
			return point(at:x(), at:y(), terrain.GetHeight(at))
		end
		local shaded = PixelUnder(Ground(90 * 60))
		local lit = shaded and PixelUnder(Ground(-90 * 60))
		if lit then
			report(Brightness(shaded) * 2 < Brightness(lit),
				string.format("sun shadow: the ground down-sun of a unit %08x, up-sun %08x", shaded, lit))
			return
		end
	end
	report(false, "sun shadow: no unit's ground in view")
end

function Lighting.Check(report)
	report(GetEngineVar("bt.", "Shadowmap") ~= 0 and GetEngineVar("bt.", "ShadowmapSize") == Lighting.ShadowmapSize,
		"sun shadows on with a " .. Lighting.ShadowmapSize .. " texel cascade map")
	local _, elevation = GetSunPos(Lighting.StartMinutes * 1000)
	report(GetSceneParam("UseTimeOfDay") == 1 and elevation > 0 and elevation < 40 * 60,
		"the late afternoon sun stands low: " .. elevation // 60 .. " degrees")
	report(#Lighting.Lamps > 0, #Lighting.Lamps .. " lamps placed")
	CheckLampLights(report)
	CheckSunShadow(report)
end
