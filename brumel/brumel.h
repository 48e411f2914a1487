// brumel.h: the whole public interface of libbrumel, one include for the
// other deliverables and for tests that want everything. The registration
// of the generated descriptors (adttpl.reg.cpp) includes it too, so every
// class whose row of the type table is on must be reachable from here. The
// two stand above every folder of the library.
#pragma once

// Object model: plain types and errors, the type table, descriptors and
// registry, value references, comparison results, object ids.
#include "brumel/core/adtobj.h"
#include "brumel/core/adttyp.h"
#include "brumel/core/adtddt.h"
#include "brumel/core/adtval.h"
#include "brumel/core/adtaim.h"
#include "brumel/containers/adtoid.h"

// Shared references and their guarded counter, generated descriptors and
// typed handles, unions, tuples, pairs, triples, callbacks.
#include "brumel/core/adtlck.cnt.h"
#include "brumel/sync/adtlck.h"
#include "brumel/sync/adtthd.h"
#include "brumel/core/adtref.h"
#include "brumel/core/adtopa.h"
#include "brumel/containers/adttpl.h"
#include "brumel/core/adtuni.h"
#include "brumel/core/adttup.h"
#include "brumel/core/adtpai.h"
#include "brumel/core/adttim.h"
#include "brumel/core/adtcbk.h"

// Memory, buffers and the serialization buffer.
#include "brumel/core/adtjar.h"
#include "brumel/containers/adtmim.h"
#include "brumel/containers/adtmem.h"
#include "brumel/containers/adthea.h"
#include "brumel/core/adtbuf.h"
#include "brumel/containers/adtbuf.cph.h"
#include "brumel/core/adtpkt.h"
#include "brumel/core/adtpos.h"
#include "brumel/containers/adtcbf.h"
#include "brumel/containers/adtpbf.h"

// Containers.
#include "brumel/containers/adtbit.h"
#include "brumel/containers/adtset.h"
#include "brumel/containers/adtlim.h"
#include "brumel/containers/adtlst.h"
#include "brumel/containers/adtsdl.h"
#include "brumel/containers/adtstk.h"
#include "brumel/sync/adtmqu.h"
#include "brumel/core/adtarr.h"
#include "brumel/core/adtvec.h"
#include "brumel/containers/adtvnt.h"
#include "brumel/containers/adttag.h"
#include "brumel/containers/adttre.h"
#include "brumel/containers/adtbnt.h"
#include "brumel/containers/adtcat.h"
#include "brumel/containers/adtmap.h"

// Text, numbers and time.
#include "brumel/containers/adtstr.h"
#include "brumel/text/adtutf.h"
#include "brumel/containers/adtnst.h"
#include "brumel/text/adtsid.h"
#include "brumel/text/adtccy.h"
#include "brumel/text/adtdte.h"
#include "brumel/text/adtdst.h"
#include "brumel/text/adtsch.h"

// Configuration and automata.
#include "brumel/io/adtcfg.h"
#include "brumel/text/adtfsm.h"

// Paths, files and folders.
#include "brumel/io/adtpth.h"
#include "brumel/io/adtent.h"
#include "brumel/io/adtdsk.h"
#include "brumel/io/adtfsy.h"
#include "brumel/io/adtenv.h"
#include "brumel/sync/adtpss.h"
#include "brumel/sync/adtshm.h"
#include "brumel/sync/adtsyc.h"
#include "brumel/sync/adtlck.shm.h"

// Terminals and streams.
#include "brumel/io/adttrm.h"
#include "brumel/io/adtpip.h"
#include "brumel/io/adtsbf.h"
#include "brumel/io/adtfil.h"
#include "brumel/io/adtbuf.zpr.h"
#include "brumel/io/adtstm.h"
#include "brumel/io/adtsio.h"
#include "brumel/io/adttty.h"

// Cooperative tasks and jobs.
#include "brumel/sync/adttsk.h"

// Addresses, sockets and services.
#include "brumel/sync/adtadr.h"
#include "brumel/sync/adtskt.h"
#include "brumel/sync/adtsvc.h"
#include "brumel/sync/adtrpc.h"

// Console events and output cells.
#include "brumel/io/adtcin.h"
#include "brumel/io/adtcou.h"
#include "brumel/io/adtkbd.h"
#include "brumel/io/adtvdu.h"
#include "brumel/io/adtcio.h"
#include "brumel/io/adtcon.h"
#include "brumel/cui/cuivie.h"
#include "brumel/cui/cuicon.h"
#include "brumel/cui/cuivie.scr.h"
#include "brumel/cui/cuivie.frm.h"
#include "brumel/cui/cuivie.btn.h"
#include "brumel/cui/cuivie.cap.h"
#include "brumel/cui/cuivie.txt.h"
#include "brumel/cui/cuivie.sta.h"
#include "brumel/cui/cuivie.mnu.h"
#include "brumel/cui/cuivie.dlg.h"
#include "brumel/cui/cuilbx.h"
#include "brumel/cui/cuioul.h"
#include "brumel/cui/cuilbx.dbx.h"
#include "brumel/cui/cuilbx.fbx.h"

// Telephony: line devices and applications, wave devices.
#include "brumel/tel/ctildv.h"
#include "brumel/tel/ctiwav.h"
#include "brumel/tel/ctimod.h"
#include "brumel/tel/ctinpa.h"
// Database storage: the cell heap file and the workspace.
#include "brumel/db/adtcel.h"
#include "brumel/db/poddbs.h"
#include "brumel/db/podtbd.h"
#include "brumel/db/podtbn.rec.h"
// Database storage: the table node.
#include "brumel/db/podtbn.h"
// Database storage: the node cache, the table and the database.
#include "brumel/db/podtbc.h"
#include "brumel/db/podtbl.h"
#include "brumel/db/poddbs.db.h"
// Database storage: the page graph's page, version directory and page cache.
#include "brumel/db/podwtp.h"
#include "brumel/db/podwtd.h"
#include "brumel/db/podwtc.h"
// Database storage: the page graph.
#include "brumel/db/podwtl.h"
// Database records: the archive tree.
#include "brumel/db/podarc.h"
// Database records: fields, records and data rows; record and data sets;
// blobs.
#include "brumel/db/podrcs.h"
#include "brumel/db/podrcs.set.h"
#include "brumel/db/podrcs.blob.h"
// Database records: the store service.
#include "brumel/db/podrcs.svc.h"
// Database storage: the hashed key file.
#include "brumel/db/adtdbf.h"
// Database records: the depot.
#include "brumel/db/podarc.dep.h"

// HTML name tables, tag text, elements and documents.
#include "brumel/web/nethtm.h"

// Web: URL-encoded text, form pairs, the CGI classes and the HTTP message.
#include "brumel/web/netcgi.h"
#include "brumel/web/netweb.h"

// MIME encodings and part trees.
#include "brumel/web/netmim.h"
#include "brumel/web/netmai.h"
