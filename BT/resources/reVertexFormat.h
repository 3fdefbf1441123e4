// Vertex format conversion: the two forms of vertex data and the converters
// between them. The unpacked form keeps positions, texture coordinates and the
// normal frame as floats for the CPU; the packed form is what the GPU reads:
// positions as int16 steps of a mesh-wide quantisation frame, texture
// coordinates as int16 fixed point (1/4000), the normal frame as bytes with
// the normal reduced to a sign byte beside the tangent, every element padded
// to 4 bytes. The registry (reVertexLayout.h) owns the converter table and
// runs GetVariant and ConvertVertices on it.
#pragma once
#include <cstdint>
#include <vector>

#include "MOR/core/crStrID.h"

namespace BT {

struct VertexView;
struct VertexConversionStep;

enum EVertexPacking : uint32_t {
	kVertexUnpacked = 0,
	kVertexPacked = 1,
};

// Only the position kernels read it. For a mesh: scale 1 / quantisation step
// on every axis, offset -centre * scale.
struct VertexQuantization {
	float scale[3] = {1, 1, 1};
	float offset[3] = {0, 0, 0};
};
static_assert(sizeof(VertexQuantization) == 24);

// Writes the step's destination attribute of count consecutive vertices,
// from srcVertex on in the source and dstVertex on in the destination, read
// from the step's inputs. Integers keep the low 16 (or 8) bits of the result,
// without clamping.
using VertexKernel = void (*)(const VertexView& src, uint32_t srcVertex, const VertexView& dst, uint32_t dstVertex,
							  uint32_t count, const VertexConversionStep& step, const VertexQuantization& q);

// floor(p * scale + offset + 0.5) per axis, three floats to three int16.
void QuantizePosition(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t, const VertexConversionStep&,
					  const VertexQuantization&);
// (s - offset) / scale per axis.
void DequantizePosition(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t,
						const VertexConversionStep&, const VertexQuantization&);
// floor(t * 4000 + 0.5), two floats to two int16; and back, s / 4000.
void PackTexCoord(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t, const VertexConversionStep&,
				  const VertexQuantization&);
void UnpackTexCoord(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t, const VertexConversionStep&,
					const VertexQuantization&);
// floor(v * 127 + 127 + 0.5), three floats to three bytes; and back,
// (b - 127) / 127.
void PackUnitVector(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t, const VertexConversionStep&,
					const VertexQuantization&);
void UnpackUnitVector(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t,
					  const VertexConversionStep&, const VertexQuantization&);
// Inputs normal, tangent, binormal (floats): 255 when the normal lies on the
// side of tangent x binormal (dot > -0.00001), else 0.
void PackNormalSign(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t, const VertexConversionStep&,
					const VertexQuantization&);
// Inputs sign byte, tangent and binormal bytes: the normalised tangent x
// binormal, negated when the sign byte is below 127.
void UnpackNormalFromFrame(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t,
						   const VertexConversionStep&, const VertexQuantization&);
// The destination format's bytes, copied from input 0 or zeroed.
void CopyAttribute(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t, const VertexConversionStep&,
				   const VertexQuantization&);
void ZeroAttribute(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t, const VertexConversionStep&,
				   const VertexQuantization&);
// Four bytes with the first and third exchanged (BGRA and RGBA colours).
void SwapRedBlue(const VertexView&, uint32_t, const VertexView&, uint32_t, uint32_t, const VertexConversionStep&,
				 const VertexQuantization&);

// One destination attribute's work: its kernel and the source attributes it
// reads (-1: none).
struct VertexConversionStep {
	int32_t inputs[4] = {-1, -1, -1, -1};
	int32_t dest = -1;
	VertexKernel kernel = nullptr;
};

// A (name, format) pair of a converter side; format 0 is any format.
struct VertexConverterAttr {
	MOR::StrID name;
	uint32_t format = 0;
};

// One row of the converter table. A side lists up to four attributes and
// ends at the first empty name; the pack kernel reads the unpacked side and
// writes the first packed attribute, the unpack kernel the other way round.
// The name "#same" stands for the attribute asked for.
struct VertexConverter {
	VertexConverterAttr unpacked[4];
	VertexKernel pack = nullptr;
	VertexConverterAttr packed[4];
	VertexKernel unpack = nullptr;
	// A head whose element the first packed attribute joins in packed layouts.
	MOR::StrID groupWith;
};

// (head, continuation): in a variant the continuation follows the head as a
// part of its element.
struct VertexGroupingRule {
	MOR::StrID head, continuation;
};

// The converter table in its order, which decides every tie, and the
// grouping rules it implies.
void BuildVertexConverterTable(std::vector<VertexConverter>& converters, std::vector<VertexGroupingRule>& rules);

} // namespace BT
