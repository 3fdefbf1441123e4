// Area queries over the map object grid (geMap.h): every query of the engine
// and the game that looks for objects in a part of the map goes through these.
//
// An object passes the flag test (required, wanted) when its stored enum
// flags f satisfy (f & required) == required and (f & wanted) != 0. The entry
// points below add the alive bit to required and read a wanted of 0 as 1, so
// required 0 / wanted 0 visits every object on the map. Cells and chain tails
// are skipped by the same test on their flag unions; cells wholly inside the
// shape are walked without a position test, the others test each object's
// stored 2D position. Squared distances are compared in 64-bit integers.
//
// Cells are visited row by row, columns ascending, over the cells that the
// shape's half-open bounding box meets; then, unless that box lies inside the
// grid's bounds, the outside cell with the position test. The detached cell
// is never visited (MapCell::Enum on MapDetachedCell() walks it). A callback
// answering esStop ends the query at once, and the query answers esStop
// too; otherwise esContinue.
//
// No lock is taken: frame-building tasks run the same queries while the game
// thread changes the map, and a callback may itself move, insert, re-flag or
// destroy objects. A cell is read when the walk reaches it, so objects moved
// into a later cell of the range are visited (again).
//
// Without a grid every query visits nothing.
#pragma once
#include <vector>

#include "VEX/objects/geMap.h"

namespace VEX {

// Every object of the grid cells that the box meets, without a position
// test; neither the outside nor the detached cell.
EEnumerationStatus MapEnumCells(const MOR::Box& box, MapEnumCallback fn, uint32_t required, uint32_t wanted);
// Objects whose position lies in the box: min inclusive, max exclusive, x and
// y only.
EEnumerationStatus MapEnumBox(const MOR::Box& box, MapEnumCallback fn, uint32_t required, uint32_t wanted);
// MapEnumBox's objects in its order, appended to out: the walk without a
// call per object, for callers that only collect them.
void MapCollectBox(const MOR::Box& box, std::vector<GameObject*>& out, uint32_t required, uint32_t wanted);
// The same without the position test, for callers that read the records
// anyway: the objects of the chains the query reads, in its order; partial
// receives the index ranges of out (begin, end) from chains that the box
// does not cover wholly, whose objects are the box's only when their stored
// position lies in it (min inclusive, max exclusive, x and y).
struct MapIndexRange {
	uint32_t begin, end;
};
void MapCollectBoxCandidates(const MOR::Box& box, std::vector<GameObject*>& out, std::vector<MapIndexRange>& partial,
							 uint32_t required, uint32_t wanted);
// The same candidates and partial ranges with each chain's objects in
// reverse, the order they were filed in: records allocated as they were
// filed are then read upwards through memory, which the processor's
// prefetchers follow best. chains receives every chain's index range of
// out, in the query's order (a range in partial is one of them).
void MapCollectBoxCandidatesReversed(const MOR::Box& box, std::vector<GameObject*>& out,
									 std::vector<MapIndexRange>& partial, std::vector<MapIndexRange>& chains,
									 uint32_t required, uint32_t wanted);
// Whether those walks may read a chunk's slots side by side where the
// processor has AVX2 or AVX-512 (they may by default), or one at a time;
// both ways give the same objects in the same order.
void MapAllowVectorChunkReads(bool allow);
// MapCollectBox's objects read from the decal chains of the box's blocks
// (geMap.h), for flag tests that only objects with a bit of kMapDecalBits
// pass (a required bit is one, or every wanted bit is): the blocks row by
// row, each chain in its order, then the outside cell's decal chain, so the
// order is not MapCollectBox's. Any other test takes MapCollectBox's walk.
void MapCollectDecalBox(const MOR::Box& box, std::vector<GameObject*>& out, uint32_t required, uint32_t wanted);
// The same as candidates, as MapCollectBoxCandidates gives the box walk's:
// no position is read, and partial receives the index ranges of out from
// chains the box does not cover wholly. True when the same query gives the
// same candidates while MapDecalChainsVersion stays the same (a flag test
// the decal chains do not serve reads the cells, and gives false).
bool MapCollectDecalBoxCandidates(const MOR::Box& box, std::vector<GameObject*>& out,
								  std::vector<MapIndexRange>& partial, uint32_t required, uint32_t wanted);
// Whether the object's stored position lies in the box as the box queries
// test a candidate's (min inclusive, max exclusive, x and y).
bool MapBoxHoldsStoredPos(const MOR::Box& box, const GameObject& object);
// Objects within the radius of the centre (distance <= radius). A negative
// radius finds nothing.
EEnumerationStatus MapEnumCircle(const MOR::Circle& circle, MapEnumCallback fn, uint32_t required, uint32_t wanted);
// Objects within the radius of the segment p0-p1. A negative radius finds
// nothing.
EEnumerationStatus MapEnumSegment(const MOR::Capsule& capsule, MapEnumCallback fn, uint32_t required,
								  uint32_t wanted);
// Radius > 0: MapEnumCircle around the point's x and y. Otherwise the objects
// of the point's own cell (the detached cell for ptInvalidPos) whose map
// position equals the point in x, y and z; the map position of an object on
// the terrain (gofOnTerrain) has z nInvalidZ.
EEnumerationStatus MapEnumAt(const MOR::Point& pos, int32_t radius, MapEnumCallback fn, uint32_t required,
							 uint32_t wanted);
// MapEnumBox; kept for callers that once had to check for a grid first.
EEnumerationStatus MapEnumBoxIfLoaded(const MOR::Box& box, MapEnumCallback fn, uint32_t required, uint32_t wanted);

} // namespace VEX
