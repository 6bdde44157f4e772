/* The C interface in a C program: the simulated default board's regulator
 * at 0xB0, its output voltage on each page and its model text. */
#include <stdio.h>

#include "ravlon/ravlon_c.h"
#include "ravlon/ravlon_sim_c.h"

int main(void) {
    ravlon_server* server = NULL;
    uint8_t model[255];
    int32_t count = 0;
    uint32_t page;
    int32_t major = 0, minor = 0, build = 0, revision = 0;

    ravlon_library_version(&major, &minor, &build, &revision);
    printf("library %d.%d.%d\n", (int)major, (int)minor, (int)build);
    /* Without this line the server looks for a real adapter. */
    if (ravlon_sim_install(NULL, NULL, 0) != RAVLON_SUCCESSFUL) return 1;
    if (ravlon_create(&server) != RAVLON_SUCCESSFUL) return 1;
    if (ravlon_open_port(server) != RAVLON_SUCCESSFUL) {
        fprintf(stderr, "no adapter: %s\n", ravlon_status_name(ravlon_last_status(server)));
        ravlon_destroy(server);
        return 1;
    }
    for (page = 0; page < 2; ++page) {
        double volts = 0;
        uint32_t raw = 0;
        ravlon_status status = ravlon_put_data(server, RAVLON_READ_WRITE_BYTE, 0x00, 0xB0, page, 0, 0);
        if (status == RAVLON_SUCCESSFUL) {
            status = ravlon_get_linear(server, 0x8B, 0xB0, RAVLON_READ_WRITE_WORD, &volts, &raw);
        }
        if (status != RAVLON_SUCCESSFUL) {
            fprintf(stderr, "READ_VOUT: %s\n", ravlon_status_name(ravlon_last_status(server)));
            ravlon_destroy(server);
            return 1;
        }
        printf("0xB0 page %u READ_VOUT %.3f V (0x%04x)\n", (unsigned)page, volts, (unsigned)raw);
    }
    if (ravlon_get_long_block(server, 0x9A, 0xB0, &count, model, sizeof model) == RAVLON_SUCCESSFUL) {
        printf("0xB0 MFR_MODEL %.*s\n", (int)count, (const char*)model);
    }
    ravlon_destroy(server);
    return 0;
}
