pytest_plugins = ["ravlon.testing"]
