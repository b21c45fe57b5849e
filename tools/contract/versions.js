'use strict';
// The contract version names the rules as docs/contract.md states them: it changes when a rule is
// added, dropped or made stricter, and the document changes with it (a test holds the two to the
// same version and the same rule ids). The checker's own version changes with any fix of the
// checker that leaves the rules as they are.
module.exports = { CONTRACT_VERSION: '2.1', CHECKER_VERSION: '2.1.0' };
