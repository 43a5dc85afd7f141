// The kit's global configuration, published on the application as $VEXLO.

const arrows = () => ({ arrow: '', customArrow: '', arrowSize: '' });
const icons = () => ({ icon: '', customIcon: '', iconSize: '' });

export function defaultConfig() {
  return {
    size: '',
    capture: true,
    transfer: '' as '' | boolean,
    cell: arrows(),
    menu: arrows(),
    select: arrows(),
    colorPicker: arrows(),
    tree: arrows(),
    cascader: { ...arrows(), itemArrow: '', customItemArrow: '', itemArrowSize: '' },
    modal: { maskClosable: '' as '' | boolean },
    tabs: { closeIcon: '', customCloseIcon: '', closeIconSize: '' },
    datePicker: icons(),
    timePicker: icons(),
    image: { toolbar: '' },
  };
}

export type KitConfig = ReturnType<typeof defaultConfig>;

/** The configuration in force; install() publishes this object. */
export const kitConfig: KitConfig = defaultConfig();

/** The kit's version text. */
export const VEXLO_VERSION = '3.6.1-alpha.2';
