#pragma once

// Every public declaration of libmirelcatalog: a catalog of fingerprinted
// tracks, kept in one file, that tells which track a clip comes from and
// where in it.

#include "catalog/Export.h"
#include "catalog/CatalogError.h"
#include "catalog/Track.h"
#include "catalog/CatalogStore.h"
#include "catalog/Identification.h"
#include "catalog/Catalog.h"
#include "catalog/Backup.h"
#include "catalog/Verify.h"
#include "catalog/Monitor.h"
#include "catalog/Duplicates.h"
#include "catalog/PlaysLog.h"
