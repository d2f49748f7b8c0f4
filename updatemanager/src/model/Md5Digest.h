#pragma once

#include "updatemanager/src/model/EvpDigest.h"
