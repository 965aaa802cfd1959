/// <reference types="vite/client" />

/** Where the page's services answer, put in by vite.config.ts. */
declare const __PELLIWIG_ENDPOINTS__: import("../build/endpoints").Endpoints;
