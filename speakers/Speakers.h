#pragma once

// The speaker module in one include.
#include "NameHints.h"
#include "SpeakerRecords.h"
#include "SpeakersError.h"
#include "SpeakersKit.h"
#include "SpeakerSession.h"
