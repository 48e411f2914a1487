// adttpl.rows.h: the headers of every class whose row of the type table is
// switched on, which the registration of the descriptors (adttpl.cpp)
// needs whole. A class's header joins this list in the change that
// switches its row on; headers that brumel/brumel.h already carries need
// no line of their own.
#pragma once

#include "brumel/base/adtbit.h"
#include "brumel/base/adtbnt.h"
#include "brumel/base/adtcat.h"
#include "brumel/base/adtcbf.h"
#include "brumel/base/adtcbk.h"
#include "brumel/base/adtdte.h"
#include "brumel/base/adtlck.h"
#include "brumel/base/adtlst.h"
#include "brumel/base/adtnst.h"
#include "brumel/base/adtpai.h"
#include "brumel/base/adtpos.h"
#include "brumel/base/adtref.h"
#include "brumel/base/adtsch.h"
#include "brumel/base/adtsdl.h"
#include "brumel/base/adtset.h"
#include "brumel/base/adtstk.h"
#include "brumel/base/adtstr.h"
#include "brumel/base/adttim.h"
#include "brumel/base/adttre.h"
#include "brumel/base/adttup.h"
#include "brumel/base/adtuni.h"
#include "brumel/base/adtvnt.h"
#include "brumel/brumel.h"
