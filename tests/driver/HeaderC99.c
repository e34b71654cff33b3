/* Compiled as C99 with -Wall -Wextra -pedantic -Werror: the header must need
 * nothing beyond C99 and must declare every call with a prototype. */
#include "qob_driver.h"

#include <stddef.h>

int qob_header_c99_check(void);

int qob_header_c99_check(void) {
    qob_driver_value_ref ref = {0, 0, 0, 0};
    qob_driver_error *error = NULL;
    int (*next)(qob_driver_result *, qob_driver_error **) = qob_driver_result_next;
    (void)next;
    return qob_driver_value_ref_type(ref) + qob_driver_error_code(error) + QOB_DRIVER_TYPE_MAP;
}
