import ravlon.testing


def pytest_configure(config):
    # The package's fixtures: found as its pytest entry point where the
    # package is installed, else registered here; once either way.
    if not config.pluginmanager.is_registered(ravlon.testing):
        config.pluginmanager.register(ravlon.testing, "ravlon.testing")
