#!/usr/bin/env python3
"""Stands in for the user's web browser and mail program in the console's
end-to-end tests: the console hands external links to the default application
for their scheme, which the tests point here. Reports the URL it was given to
the test server."""
import os
import sys
import urllib.parse
import urllib.request

report = os.environ["VELMAR_TEST_REPORT"]
url = sys.argv[1] if len(sys.argv) > 1 else ""
query = urllib.parse.urlencode({"url": url})
urllib.request.urlopen(f"{report}/handled?{query}", timeout=5).read()
