-- The class of the particle systems that the UI shows (UIL.PlaceUIParticles):
-- its objects keep the name of their system in their custom data, and
-- gofUILObject keeps them out of the 3D scene and draws them with the UI's
-- camera.
-- Object classes live in the object pool, which the engine makes only after
-- this file has run: the autorun message defines the class.
local ComponentCustomData = 2 -- the CustomData record's component bit

function DefineUIParticleClass()
	__classflags = __classflags or {}
	__componentflags = __componentflags or {}
	__gameflags = __gameflags or {}
	__classflags.ParSystemUI = const.cfParticles
	__componentflags.ParSystemUI = ComponentCustomData
	__gameflags.ParSystemUI = const.gofUILObject
	ReloadStaticClass("ParSystemUI", { __ancestors = { ComponentCustomData = true } })
end
