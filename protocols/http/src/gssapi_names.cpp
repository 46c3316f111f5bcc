// The one object, not a function, that the linked libcurl takes from the Kerberos login
// library: the name type of a host-based service (RFC 2744, 1.2.840.113554.1.2.1.4). That
// library is opened only when a login needs it, so the constant lives here; the library
// compares name types by their bytes, never by address.

namespace {

struct GssOid {
  unsigned int length;
  void* elements;
};

char hostbased_service_bytes[] = "\x2a\x86\x48\x86\xf7\x12\x01\x02\x01\x04";
GssOid hostbased_service = {10, hostbased_service_bytes};

}  // namespace

extern "C" {
extern GssOid* GSS_C_NT_HOSTBASED_SERVICE;
GssOid* GSS_C_NT_HOSTBASED_SERVICE = &hostbased_service;
}
