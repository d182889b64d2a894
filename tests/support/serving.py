"""The common tail of the test servers: HTTPS when a certificate is given, the port as the first line
on standard output (the tests read it to find a free port), then serving until the process ends.

Standard library only.
"""

import ssl
import sys


def serve(server, cert, key, stopping=None):
    """Serves `server` (a socketserver on 127.0.0.1) until killed or interrupted.

    With `cert` (a chain file) and `key` the socket speaks TLS. `stopping`, a threading.Event, is set
    on the way out, so that handlers that stream for ever end with the server.
    """
    if cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        if stopping is not None:
            stopping.set()
        server.server_close()
