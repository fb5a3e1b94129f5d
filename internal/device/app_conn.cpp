/*
 * Adapts a Port to base::Reader so frame readers can pull bytes from the connection.
 */
#include "device/app_conn.h"

namespace vantorel::device {

base::Result<size_t> ConnReader::Read(char* buf, size_t n) {
  IOResult r = conn_.Read(buf, n);
  // Bytes that were read are returned even if the status also failed; an error surfaces only when
  // nothing was read.
  if (r.n > 0) return r.n;
  if (!r.status) return base::Fail(r.status.error());
  return size_t{0};
}

}  // namespace vantorel::device
