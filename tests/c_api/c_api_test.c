/* The C interface from a C99 program, on a simulated board of its own: the
 * values it reads are the board's, and every check that fails is printed
 * with its line. Each group of checks is a test case of its own, chosen by
 * its name on the command line (ctest runs each in a process of its own). */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "ravlon/ravlon_c.h"
#include "ravlon/ravlon_sim_c.h"

/* Exercises the library through its C functions and turns the outcome into the process's exit
   status. A case that needs hardware first calls openOnBoard, which installs the text board, then
   creates a server and opens its port. It works through that handle and ends by destroying the
   server and uninstalling the board, in that order. The cases share only this counter: CHECK and
   openOnBoard raise it, and main reads it once the chosen cases have run. */
static int failures = 0;

/* A failed check is counted and the case carries on, so one run can report several failures, and
   the cleanup at the end of the case is still reached. The do/while wrapper makes the macro a
   single statement that is safe after an unbraced if. For a condition joined with &&, the printed
   text does not say which half failed. */
#define CHECK(condition)                                                      \
    do {                                                                      \
        if (!(condition)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                       \
        }                                                                     \
    } while (0)

/* Two rails: page 0 at VOUT_MODE exponent -9, page 1 at -12. */
static const char kBoard[] =
    "device 0xB0 pages 2 name c-rail\n"
    "  byte 0x19 0xB0 ro\n"
    "  block 0x9A \"C-MODEL-7\" rw\n"
    "  linear11 0x88 12.0 ro\n"
    "  word 0xD1 0x1234\n"
    "  page 0\n"
    "  vout_mode -9\n"
    "  linear16 0x8B 1.5 ro\n"
    "  page 1\n"
    "  vout_mode -12\n"
    "  linear16 0x8B 3.25 ro\n";

/* Hands over a server that the caller must destroy, and leaves a board installed that the caller
   must uninstall. The board goes in before the server is created and opened, so the port opens on
   the simulator. No failure here returns early: each is counted and the handle is returned as it
   stands, which may be NULL. */
static ravlon_server* openOnBoard(void) {
    /* Starts as an empty string so that printing it stays valid even if nothing is written to it. */
    char error[128] = "";
    ravlon_server* server = NULL;
    if (ravlon_sim_install(kBoard, error, sizeof error) != RAVLON_SUCCESSFUL) {
        fprintf(stderr, "the board does not parse: %s\n", error);
        ++failures;
    }
    CHECK(ravlon_create(&server) == RAVLON_SUCCESSFUL);
    CHECK(server != NULL);
    CHECK(ravlon_open_port(server) == RAVLON_SUCCESSFUL);
    CHECK(ravlon_is_hid(server) == 1);
    return server;
}

/* Needs neither board nor server. The last two rows of the table, 8 and -1, lie outside the named
   statuses on either side and must give "Unknown" rather than a bad lookup. */
static void libraryAndStatusNames(void) {
    static const struct {
        ravlon_status status;
        const char* name;
    } names[] = {{RAVLON_SUCCESSFUL, "Successful"}, {RAVLON_TIMEOUT, "Timeout"}, {RAVLON_FAILED, "Failed"},
                 {RAVLON_NO_USB, "NoUSB"},          {RAVLON_NO_CHIP, "NoChip"},  {RAVLON_BUNDLE, "Bundle"},
                 {RAVLON_BAD_PEC, "BadPEC"},        {RAVLON_BUSY, "Busy"},       {8, "Unknown"},
                 {-1, "Unknown"}};
    size_t i;
    /* The -1 start values reveal a call that writes nothing. Only major and minor are compared
       afterwards; build and revision are merely accepted. */
    int32_t major = -1, minor = -1, build = -1, revision = -1;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        CHECK(strcmp(ravlon_status_name(names[i].status), names[i].name) == 0);
    }
    ravlon_library_version(&major, &minor, &build, &revision);
    CHECK(major == RAVLON_TEST_VERSION_MAJOR && minor == RAVLON_TEST_VERSION_MINOR);
    ravlon_library_version(NULL, NULL, NULL, NULL); /* nothing asked, nothing written */
}

static void registersAndScaledValues(void) {
    ravlon_server* server = openOnBoard();
    uint32_t value = 0, raw = 0;
    double volts = 0;
    CHECK(ravlon_get_data(server, RAVLON_READ_WRITE_BYTE, 0x19, 0xB0, &value) == RAVLON_SUCCESSFUL);
    CHECK(value == 0xB0);
    /* Overwrites the board's 0x1234, so the read that follows can only match if the write reached
       the register. */
    CHECK(ravlon_put_data(server, RAVLON_READ_WRITE_WORD, 0xD1, 0xB0, 0xBEEF, 0, 0) == RAVLON_SUCCESSFUL);
    CHECK(ravlon_get_data(server, RAVLON_READ_WRITE_WORD, 0xD1, 0xB0, &value) == RAVLON_SUCCESSFUL);
    CHECK(value == 0xBEEF);
    CHECK(ravlon_get_linear(server, 0x8B, 0xB0, RAVLON_READ_WRITE_WORD, &volts, &raw) == RAVLON_SUCCESSFUL);
    CHECK(volts == 1.5 && raw == 768); /* 1.5 * 2^9 */
    /* Writing 1 to command 0x00 selects page 1. The same read of 0x8B then answers from the other
       rail, with its own exponent of -12, and gives 3.25 instead of 1.5. NULL for the raw value
       shows that this output is optional. */
    CHECK(ravlon_put_data(server, RAVLON_READ_WRITE_BYTE, 0x00, 0xB0, 1, 0, 0) == RAVLON_SUCCESSFUL);
    CHECK(ravlon_get_linear(server, 0x8B, 0xB0, RAVLON_READ_WRITE_WORD, &volts, NULL) == RAVLON_SUCCESSFUL);
    CHECK(volts == 3.25);
    CHECK(ravlon_get_literal(server, 0x88, 0xB0, RAVLON_READ_WRITE_WORD, &volts, &raw) == RAVLON_SUCCESSFUL);
    CHECK(fabs(volts - 12.0) < 1e-9);
    /* No device at 0xB2: the failure and what lay behind it. */
    CHECK(ravlon_get_data(server, RAVLON_READ_WRITE_BYTE, 0x19, 0xB2, &value) == RAVLON_FAILED);
    CHECK(ravlon_last_status(server) != RAVLON_SUCCESSFUL);
    ravlon_destroy(server);
    ravlon_sim_uninstall();
}

/* The array's capacity is passed as the last argument of the reads, and the small array's 0xEE
   fill shows whether a refused call wrote into it. */
static void blocksStayInsideTheCallersArrays(void) {
    ravlon_server* server = openOnBoard();
    uint8_t text[32];
    uint8_t small[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    int32_t bytes = 0;
    memset(text, 0, sizeof text);
    CHECK(ravlon_get_long_block(server, 0x9A, 0xB0, &bytes, text, sizeof text) == RAVLON_SUCCESSFUL);
    /* The count is the text's nine characters with no terminator, hence memcmp rather than strcmp. */
    CHECK(bytes == 9 && memcmp(text, "C-MODEL-7", 9) == 0);
    /* A count larger than the array: refused, array and count untouched. */
    bytes = -5;
    CHECK(ravlon_get_long_block(server, 0x9A, 0xB0, &bytes, small, sizeof small) == RAVLON_FAILED);
    CHECK(bytes == -5 && small[0] == 0xEE && small[3] == 0xEE);
    /* A fixed-length read asked for more than the array holds is refused. */
    bytes = 9;
    /* Here the count is also an input: it asks for 9 bytes while the array holds 4. */
    CHECK(ravlon_get_block(server, 0, 0x9A, 0xB0, &bytes, small, sizeof small) == RAVLON_FAILED);
    CHECK(small[0] == 0xEE);
    CHECK(ravlon_put_block(server, 0x9A, 0xB0, 3, (const uint8_t*)"ABC", 3, 0) == RAVLON_SUCCESSFUL);
    /* Reset to a value that is not the answer, so the 3 checked below must come from the call. */
    bytes = 32;
    CHECK(ravlon_get_long_block(server, 0x9A, 0xB0, &bytes, text, sizeof text) == RAVLON_SUCCESSFUL);
    CHECK(bytes == 3 && memcmp(text, "ABC", 3) == 0);
    ravlon_destroy(server);
    ravlon_sim_uninstall();
}

/* Reads one register two ways: as raw messages, writing the command byte and then reading two
   bytes from the same address, and through the register call. Both must agree. */
static void plainI2cMatchesTheRegisterRead(void) {
    ravlon_server* server = openOnBoard();
    uint8_t command = 0xD1;
    uint8_t word[2] = {0, 0};
    uint32_t value = 0;
    ravlon_i2c_message messages[2];
    messages[0].slave_address = 0xB0;
    messages[0].read = 0;
    messages[0].data = &command;
    messages[0].length = 1;
    messages[1].slave_address = 0xB0;
    messages[1].read = 1;
    messages[1].data = word;
    messages[1].length = 2;
    CHECK(ravlon_transfer(server, messages, 2) == RAVLON_SUCCESSFUL);
    CHECK(ravlon_get_data(server, RAVLON_READ_WRITE_WORD, 0xD1, 0xB0, &value) == RAVLON_SUCCESSFUL);
    /* The low byte arrives first: 0x34 | 0x12 << 8 gives 0x1234. The shift binds tighter than the
       or, so no further parentheses are needed. */
    CHECK(value == (uint32_t)(word[0] | word[1] << 8) && value == 0x1234);
    /* A message whose bytes are missing is refused before the bus. */
    messages[1].data = NULL;
    CHECK(ravlon_transfer(server, messages, 2) == RAVLON_FAILED);
    ravlon_destroy(server);
    ravlon_sim_uninstall();
}

/* While bundle mode is on, a read answers RAVLON_BUNDLE, meaning queued rather than done. The
   values are checked only after the mode is switched off, which delivers them into results and
   moves next from 0 to 3. */
static void bundleDeliversInQueueOrder(void) {
    ravlon_server* server = openOnBoard();
    uint32_t results[4] = {0, 0, 0, 0};
    uint32_t alone = 0;
    int32_t next = 0;
    int32_t wasEnabled = -1;
    /* Nothing is queued yet, so switching on needs no result array: NULL with capacity 0 is
       accepted. */
    CHECK(ravlon_set_bundle(server, 1, NULL, 0, NULL, &wasEnabled) == RAVLON_SUCCESSFUL);
    CHECK(wasEnabled == 0);
    CHECK(ravlon_get_bundle(server) == 1);
    CHECK(ravlon_get_data_bundle(server, RAVLON_READ_WRITE_BYTE, 0x19, 0xB0, results, 4, &next) == RAVLON_BUNDLE);
    CHECK(ravlon_get_data_bundle(server, RAVLON_READ_WRITE_WORD, 0xD1, 0xB0, results, 4, &next) == RAVLON_BUNDLE);
    CHECK(ravlon_get_data_bundle(server, RAVLON_READ_WRITE_WORD, 0x8B, 0xB0, results, 4, &next) == RAVLON_BUNDLE);
    CHECK(ravlon_set_bundle(server, 0, results, 4, &next, &wasEnabled) == RAVLON_SUCCESSFUL);
    CHECK(wasEnabled == 1 && next == 3);
    CHECK(ravlon_get_bundle(server) == 0);
    CHECK(results[0] == 0xB0 && results[1] == 0x1234 && results[2] == 768);
    /* Reads the last register again outside the bundle: both ways must yield the same raw word,
       768 for page 0's 1.5 V. */
    CHECK(ravlon_get_data(server, RAVLON_READ_WRITE_WORD, 0x8B, 0xB0, &alone) == RAVLON_SUCCESSFUL);
    CHECK(alone == results[2]);
    ravlon_destroy(server);
    ravlon_sim_uninstall();
}

static void nullHandlesAndPointersFailAndTouchNothing(void) {
    ravlon_server* server = openOnBoard();
    uint32_t value = 7;
    int32_t bytes = 4;
    char error[16];
    CHECK(ravlon_open_port(NULL) == RAVLON_FAILED);
    /* The 7 must survive, which shows that a refused call leaves the output alone. */
    CHECK(ravlon_get_data(NULL, RAVLON_READ_WRITE_BYTE, 0x19, 0xB0, &value) == RAVLON_FAILED && value == 7);
    CHECK(ravlon_get_data(server, RAVLON_READ_WRITE_BYTE, 0x19, 0xB0, NULL) == RAVLON_FAILED);
    CHECK(ravlon_get_block(server, 0, 0x9A, 0xB0, &bytes, NULL, 8) == RAVLON_FAILED);
    CHECK(ravlon_create(NULL) == RAVLON_FAILED);
    CHECK(ravlon_is_hid(NULL) == 0);
    /* Returns no status to check; the case passes this point simply by not crashing. */
    ravlon_destroy(NULL);
    /* A board that does not parse: nothing installed, the reason cut to fit. */
    CHECK(ravlon_sim_install("device 0xB1\n", error, sizeof error) == RAVLON_FAILED);
    CHECK(strlen(error) == sizeof error - 1 && strncmp(error, "line 1: ", 8) == 0);
    ravlon_destroy(server);
    ravlon_sim_uninstall();
}

static void pecSettingsReachTheBus(void) {
    ravlon_server* server = openOnBoard();
    uint32_t value = 0;
    CHECK(ravlon_get_pec_option(server) == 0);
    CHECK(ravlon_set_pec_option(server, 1) == RAVLON_SUCCESSFUL);
    CHECK(ravlon_get_pec_option(server) == 1);
    /* The value must be the plain data word 0x1234, with no trace of the check byte in it. */
    CHECK(ravlon_get_data(server, RAVLON_READ_WRITE_WORD_WITH_PEC, 0xD1, 0xB0, &value) == RAVLON_SUCCESSFUL);
    CHECK(value == 0x1234);
    CHECK(ravlon_set_pec_option(server, 0) == RAVLON_SUCCESSFUL);
    CHECK(ravlon_get_pec_option(server) == 0);
    ravlon_destroy(server);
    ravlon_sim_uninstall();
}

/* The simulated adapter is the one adapter listed; selected by its path it
 * opens, by a serial no adapter has it does not. */
static void adaptersAreListedAndSelected(void) {
    ravlon_server* server = openOnBoard();
    ravlon_adapter_info adapters[2];
    size_t count = 99;
    /* A NULL array with capacity 0 asks for the count alone; the same NULL with capacity 1 is
       refused further down. The 99 shows that the count is really written. */
    CHECK(ravlon_list_adapters(NULL, 0, &count) == RAVLON_SUCCESSFUL && count == 1);
    memset(adapters, 0x55, sizeof adapters);
    CHECK(ravlon_list_adapters(adapters, 2, &count) == RAVLON_SUCCESSFUL && count == 1);
    CHECK(adapters[0].kind == RAVLON_ADAPTER_HID);
    CHECK(adapters[0].serial_number[0] == '\0'); /* the simulator has none by default */
    CHECK(adapters[0].path[0] != '\0' && memchr(adapters[0].path, '\0', sizeof adapters[0].path) != NULL);
    CHECK(adapters[1].kind == 0x55555555); /* past the count: untouched */
    CHECK(ravlon_list_adapters(NULL, 1, &count) == RAVLON_FAILED);
    ravlon_destroy(server);

    /* A second server on the board that is still installed. The path chosen next comes from the
       caller's own array, so it outlives the destroyed server. */
    CHECK(ravlon_create(&server) == RAVLON_SUCCESSFUL);
    CHECK(ravlon_select_adapter(server, adapters[0].path) == RAVLON_SUCCESSFUL);
    CHECK(ravlon_open_port(server) == RAVLON_SUCCESSFUL);
    /* Unlike destroy, dispose leaves the handle usable: the same server takes new selections and
       opens again below. */
    ravlon_dispose(server);
    /* Selecting checks only the form of the text, so an unknown serial is accepted here and fails
       at the open. Selecting NULL later drops the choice, and the open works again. */
    CHECK(ravlon_select_adapter(server, "hid:NO-SUCH-SERIAL") == RAVLON_SUCCESSFUL);
    CHECK(ravlon_open_port(server) != RAVLON_SUCCESSFUL);
    CHECK(ravlon_select_adapter(server, "hid:") == RAVLON_FAILED); /* a kind with no serial */
    CHECK(ravlon_select_adapter(server, NULL) == RAVLON_SUCCESSFUL);
    CHECK(ravlon_open_port(server) == RAVLON_SUCCESSFUL);
    ravlon_destroy(server);
    ravlon_sim_uninstall();
}

/* A case runs only if it is listed here, and its name must match the command line exactly,
   including upper and lower case. */
static const struct {
    const char* name;
    void (*run)(void);
} kCases[] = {
    {"AdaptersAreListedAndSelected", adaptersAreListedAndSelected},
    {"LibraryAndStatusNames", libraryAndStatusNames},
    {"RegistersAndScaledValues", registersAndScaledValues},
    {"BlocksStayInsideTheCallersArrays", blocksStayInsideTheCallersArrays},
    {"PlainI2cMatchesTheRegisterRead", plainI2cMatchesTheRegisterRead},
    {"BundleDeliversInQueueOrder", bundleDeliversInQueueOrder},
    {"NullHandlesAndPointersFailAndTouchNothing", nullHandlesAndPointersFailAndTouchNothing},
    {"PecSettingsReachTheBus", pecSettingsReachTheBus},
};

/* With no argument the whole table runs; otherwise only the case named by the first argument, and
   further arguments are ignored. Exits with 0 when no check failed, 1 when some did and 2 for an
   unknown name, so a misspelt name cannot pass as success. */
int main(int argc, char** argv) {
    size_t i;
    int ran = 0;
    for (i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        if (argc < 2 || strcmp(argv[1], kCases[i].name) == 0) {
            kCases[i].run();
            ++ran;
        }
    }
    /* With no argument every entry runs, so reaching this with nothing run means that argv[1]
       exists and can be printed. */
    if (ran == 0) {
        fprintf(stderr, "no test case named %s\n", argv[1]);
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
