// brumel.h: the whole public interface of libbrumel, one include for the
// other deliverables and for tests that want everything. The registration
// of the generated descriptors (adttpl.cpp) includes it too, so every class
// whose row of the type table is on must be reachable from here.
#pragma once

// Object model: plain types and errors, the type table, descriptors and
// registry, value references, comparison results, object ids.
#include "brumel/base/adtobj.h"
#include "brumel/base/adttyp.h"
#include "brumel/base/adtddt.h"
#include "brumel/base/adtval.h"
#include "brumel/base/adtaim.h"
#include "brumel/base/adtoid.h"

// Shared references, generated descriptors and typed handles, unions,
// tuples, pairs, triples, callbacks.
#include "brumel/base/adtlck.h"
#include "brumel/base/adtthd.h"
#include "brumel/base/adtref.h"
#include "brumel/base/adtopa.h"
#include "brumel/base/adttpl.h"
#include "brumel/base/adtuni.h"
#include "brumel/base/adttup.h"
#include "brumel/base/adtpai.h"
#include "brumel/base/adttim.h"
#include "brumel/base/adtcbk.h"

// Memory, buffers and the serialization buffer.
#include "brumel/base/adtjar.h"
#include "brumel/base/adtmim.h"
#include "brumel/base/adtmem.h"
#include "brumel/base/adthea.h"
#include "brumel/base/adtbuf.h"
#include "brumel/base/adtbuf.cph.h"
#include "brumel/base/adtpkt.h"
#include "brumel/base/adtpos.h"
#include "brumel/base/adtcbf.h"
#include "brumel/base/adtpbf.h"

// Containers.
#include "brumel/base/adtbit.h"
#include "brumel/base/adtset.h"
#include "brumel/base/adtlim.h"
#include "brumel/base/adtlst.h"
#include "brumel/base/adtsdl.h"
#include "brumel/base/adtstk.h"
#include "brumel/base/adtmqu.h"
#include "brumel/base/adtarr.h"
#include "brumel/base/adtvec.h"
#include "brumel/base/adtvnt.h"
#include "brumel/base/adttag.h"
#include "brumel/base/adttre.h"
#include "brumel/base/adtbnt.h"
#include "brumel/base/adtcat.h"
#include "brumel/base/adtmap.h"

// Text, numbers and time.
#include "brumel/base/adtstr.h"
#include "brumel/base/adtutf.h"
#include "brumel/base/adtnst.h"
#include "brumel/base/adtsid.h"
#include "brumel/base/adtccy.h"
#include "brumel/base/adtdte.h"
#include "brumel/base/adtdst.h"
#include "brumel/base/adtsch.h"

// Configuration and automata.
#include "brumel/base/adtcfg.h"
#include "brumel/base/adtfsm.h"

// Paths, files and folders.
#include "brumel/base/adtpth.h"
#include "brumel/base/adtent.h"
#include "brumel/base/adtdsk.h"
#include "brumel/base/adtfsy.h"
#include "brumel/base/adtenv.h"
#include "brumel/base/adtpss.h"
#include "brumel/base/adtshm.h"
#include "brumel/base/adtsyc.h"
#include "brumel/base/adtlck.shm.h"

// Terminals and streams.
#include "brumel/base/adttrm.h"
#include "brumel/base/adtpip.h"
#include "brumel/base/adtsbf.h"
#include "brumel/base/adtfil.h"
#include "brumel/base/adtbuf.zpr.h"
#include "brumel/base/adtstm.h"
#include "brumel/base/adtsio.h"
#include "brumel/base/adttty.h"

// Cooperative tasks and jobs.
#include "brumel/base/adttsk.h"

// Addresses, sockets and services.
#include "brumel/base/adtadr.h"
#include "brumel/base/adtskt.h"
#include "brumel/base/adtsvc.h"
#include "brumel/base/adtrpc.h"

// Console events and output cells.
#include "brumel/base/adtcin.h"
#include "brumel/base/adtcou.h"
#include "brumel/base/adtkbd.h"
#include "brumel/base/adtvdu.h"
#include "brumel/base/adtcio.h"
#include "brumel/base/adtcon.h"
#include "brumel/base/cuivie.h"
#include "brumel/base/cuicon.h"
#include "brumel/base/cuivie.scr.h"
#include "brumel/base/cuivie.frm.h"
#include "brumel/base/cuivie.btn.h"
#include "brumel/base/cuivie.cap.h"
#include "brumel/base/cuivie.txt.h"
#include "brumel/base/cuivie.sta.h"
#include "brumel/base/cuivie.mnu.h"
#include "brumel/base/cuivie.dlg.h"
#include "brumel/base/cuilbx.h"
#include "brumel/base/cuioul.h"
#include "brumel/base/cuilbx.dbx.h"
#include "brumel/base/cuilbx.fbx.h"

// Telephony: line devices and applications, wave devices.
#include "brumel/base/ctildv.h"
#include "brumel/base/ctiwav.h"
#include "brumel/base/ctimod.h"
#include "brumel/base/ctinpa.h"
// Database storage: the cell heap file and the workspace.
#include "brumel/base/adtcel.h"
#include "brumel/base/poddbs.h"
#include "brumel/base/podtbd.h"
#include "brumel/base/podtbn.rec.h"
// Database storage: the table node.
#include "brumel/base/podtbn.h"
// Database storage: the node cache, the table and the database.
#include "brumel/base/podtbc.h"
#include "brumel/base/podtbl.h"
#include "brumel/base/poddbs.db.h"
// Database storage: the page graph's page, version directory and page cache.
#include "brumel/base/podwtp.h"
#include "brumel/base/podwtd.h"
#include "brumel/base/podwtc.h"
// Database storage: the page graph.
#include "brumel/base/podwtl.h"
// Database records: the archive tree.
#include "brumel/base/podarc.h"
// Database records: fields, records and data rows; record and data sets;
// blobs.
#include "brumel/base/podrcs.h"
#include "brumel/base/podrcs.set.h"
#include "brumel/base/podrcs.blob.h"
// Database records: the depot.
#include "brumel/base/podarc.dep.h"

// HTML name tables, tag text, elements and documents.
#include "brumel/base/nethtm.h"

// Web: URL-encoded text, form pairs, the CGI classes and the HTTP message.
#include "brumel/base/netcgi.h"
#include "brumel/base/netweb.h"

// MIME encodings and part trees.
#include "brumel/base/netmim.h"
#include "brumel/base/netmai.h"
