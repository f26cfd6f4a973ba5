"""A local SMTP server for tests, listening on 127.0.0.1 at a free port.

Once it listens it writes the port number to FOLDER/port. Each message it
accepts becomes FOLDER/messageN.txt (the envelope and the decoded headers, one
"Name: value" line each) and FOLDER/messageN.body (the body after its transfer
encoding is undone). It runs until it is terminated.
"""

import argparse
import asyncio
import email
import email.policy
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def write_atomically(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


class Handler:
    def __init__(self, folder, implicit_tls, refuse_recipients):
        self.folder = folder
        self.implicit_tls = implicit_tls
        self.refuse_recipients = refuse_recipients
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse_recipients:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "message%d" % self.count)
        message = email.message_from_bytes(envelope.content, policy=email.policy.default)
        login = session.auth_data.login.decode() if session.authenticated else ""
        tls = self.implicit_tls or session.ssl is not None
        lines = ["MAIL FROM: " + envelope.mail_from]
        lines += ["RCPT TO: " + address for address in envelope.rcpt_tos]
        lines += ["AUTH: " + login, "TLS: " + ("yes" if tls else "no"), "EHLO: " + str(session.host_name)]
        for name in ("From", "To", "Subject", "Content-Type", "Content-Transfer-Encoding"):
            lines.append(name + ": " + str(message.get(name, "")))
        write_atomically(base + ".body", message.get_payload(decode=True) or b"")
        write_atomically(base + ".txt", ("\n".join(lines) + "\n").encode())
        return "250 Message accepted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--mode", choices=("plain", "starttls", "ssl"), default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--login")
    parser.add_argument("--password")
    parser.add_argument("--refuse-recipients", action="store_true")
    args = parser.parse_args()

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def authenticator(server, session, envelope, mechanism, auth_data):
        accepted = (isinstance(auth_data, LoginPassword) and args.login is not None
                    and auth_data.login == args.login.encode() and auth_data.password == args.password.encode())
        # handled=False lets the server answer a refusal with 535.
        return AuthResult(success=accepted, handled=False, auth_data=auth_data if accepted else None)

    handler = Handler(args.folder, args.mode == "ssl", args.refuse_recipients)

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(
            lambda: SMTP(handler, hostname="smtp.test", authenticator=authenticator, auth_require_tls=False,
                         tls_context=context if args.mode == "starttls" else None, loop=loop),
            "127.0.0.1", 0, ssl=context if args.mode == "ssl" else None)
        write_atomically(os.path.join(args.folder, "port"), str(server.sockets[0].getsockname()[1]).encode())
        await asyncio.Event().wait()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
