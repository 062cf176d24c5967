// The library's result codes in words, for messages that say what failed
// ("the camera did not answer") instead of showing a bare number.
#pragma once

#include <string>

#include "TqApi/api/TqApi.h"

// A phrase that completes "… because …": "the camera did not answer" for
// TqErrNoContact. Codes the library passes on from inside get a phrase that
// still names them, since nothing more is known about them.
std::string ResultWords(tTqResult result);

// The code's name as the header spells it ("TqErrNoContact"); "TqResult<N>"
// for a code the header does not name.
std::string ResultName(tTqResult result);
