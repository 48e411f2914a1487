// brumel.h: the whole public interface of libbrumel, one include for the
// other deliverables and for tests that want everything.
#pragma once

#include "brumel/base/adtobj.h"
#include "brumel/base/adttyp.h"
#include "brumel/base/adtval.h"
#include "brumel/base/adtaim.h"
#include "brumel/base/adtddt.h"
#include "brumel/base/adtoid.h"
