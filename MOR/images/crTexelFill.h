// Colours for transparent texels: a texture drawn with an alpha cut-out shows
// the colour of its transparent texels along every edge once it is filtered
// and mip-mapped. Each transparent texel takes the average colour of the
// nearby visible texels, found on successively halved copies of the image.
#pragma once
#include "MOR/images/crImage.h"

namespace MOR {

// colour: 8 bits a channel, R, G, B in the first three bytes of each texel
// (level 0 is used). alpha: the texels whose last byte is the alpha, or null
// for colour itself; it may be larger than colour and is then halved until
// its width matches. A texel is visible when alpha / 255 > threshold. In
// place, colour is filled and becomes result; otherwise result is a new image
// of colour's size and format (transparent texels keep colour's alpha). An
// alpha image smaller than colour leaves the colours as they are.
void FillTransparentTexels(RCPtr<TImage>& result, TImage* colour, TImage* alpha, float threshold, bool inPlace);

} // namespace MOR
