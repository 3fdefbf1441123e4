// Skinned decals into the G-buffer: a body's parts drawn again where a
// receiving object with a skinned-decal material is attached to it, through
// that material, so that the material (blood, dirt, a painted mark) lies on
// the body and follows its bones. The operation's record holds the body's
// transform and its bone palette; the vertices, the texture coordinates and
// the skinning are the body part's own (NUM_BONES as the part has them), and
// the pixels are laid over the G-buffer exactly as a decal's: DL_Decal.fx,
// whose code this is. The record has no motion rows (no MOTION_TRANSFORM).
#include "DL_Decal.fx"
