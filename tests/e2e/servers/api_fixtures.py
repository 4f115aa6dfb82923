"""What the redirect, TLS, HTTP/2 and proxy tests share beyond
publish_support: the report for an echoed manifest, the environment of a
publishing run, and checks on the token headers of a recorded request."""

from harness import TOKEN, base_env, run
from publish_support import CREATED, CREATED_REPORT, MANIFEST

__all__ = ["MANIFEST", "CREATED_BODY", "CREATED_REPORT", "ECHO_REPORT", "publish_env", "publish",
           "assert_token_headers", "assert_no_token"]

# The API's success answer, whose report is CREATED_REPORT.
CREATED_BODY = CREATED

# The creation report when the server answers with the manifest itself.
ECHO_REPORT = (b"Trigger created successfully.\n"
               b"profile: default\n"
               b"service_name: mail-incoming\n"
               b"methods_of_invocation: [webhook, polling]\n"
               b"\n"
               b"response:\n"
               b"{\n"
               b'  "service_name": "mail-incoming",\n'
               b'  "methods_of_invocation": [\n'
               b'    "webhook",\n'
               b'    "polling"\n'
               b'  ]\n'
               b'}\n')


def publish_env(**extra):
    """The environment of a publishing run: the test token plus `extra`."""
    return base_env(AGENT_SERVICE_TOKEN=TOKEN, **extra)


def publish(test, base_url, env=None, extra_args=()):
    """Writes the manifest into the test's directory and runs publish
    against `base_url`."""
    manifest = test.write("orvanta-trigger.json", MANIFEST)
    args = ["publish", "--manifest", manifest, "--base-url", base_url, "--timeout", "20s", *extra_args]
    return run(args, env=env if env is not None else publish_env())


def assert_token_headers(test, request):
    """Both token headers, with their exact values."""
    test.assertEqual(request.header("Authorization"), b"Bearer " + TOKEN.encode())
    test.assertEqual(request.header("X-Agent-Service-Token"), TOKEN.encode())


def assert_no_token(test, request):
    """Neither token header, and the token nowhere in the request's bytes."""
    test.assertIsNone(request.header("Authorization"), request)
    test.assertIsNone(request.header("X-Agent-Service-Token"), request)
    test.assertNotIn(TOKEN.encode(), request.raw)
