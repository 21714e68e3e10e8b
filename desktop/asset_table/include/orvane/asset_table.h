#pragma once
// The web files of src/ embedded in the executable. The table refers to static data only:
// it is cheap to move and dropping it (or its box) frees nothing else.

#include "framework/assets/embedded_table.h"

namespace orvane {

// Entries in this order: "/offline.html", "/assets/orvane-mark.svg",
// "/assets/orvane-wordmark.svg", "/styles.css", "/assets/orbit.svg".
using AssetTable = fw::EmbeddedAssetTable;

// Puts the table together from the generated constant data.
AssetTable make_asset_table();

}  // namespace orvane
